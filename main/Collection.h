// A 1-based list, the shape the listing lists have always had.
#pragma once

#include <cstddef>
#include <vector>

namespace tarvix::ui {

template <class T>
class Collection {
public:
    std::size_t count() const { return items_.size(); }
    // i runs from 1 to count().
    const T& item(std::size_t i) const { return items_.at(i - 1); }
    void add(T value) { items_.push_back(std::move(value)); }
    void removeAll() { items_.clear(); }

private:
    std::vector<T> items_;
};

}  // namespace tarvix::ui

// The tab order sorted from the design table, and the table's own consistency checked at compile
// time.
#include "main/DesignTable.h"

#include <algorithm>
#include <string_view>

namespace tarvix::ui {

namespace DesignTable {
namespace {

// Two controls at one tab index would leave their order to chance.
constexpr bool tabIndexesAreUnique() {
    for (std::size_t i = 0; i < kControls.size(); ++i)
        for (std::size_t j = i + 1; j < kControls.size(); ++j)
            if (kControls[i].tabIndex != kNoTabIndex &&
                kControls[i].tabIndex == kControls[j].tabIndex)
                return false;
    return true;
}

// The window's procedures reach every control by its name.
constexpr bool namesAreUnique() {
    for (std::size_t i = 0; i < kControls.size(); ++i)
        for (std::size_t j = i + 1; j < kControls.size(); ++j)
            if (std::string_view(kControls[i].name) == kControls[j].name)
                return false;
    return true;
}

// Only the image list stands off the screen; everything else has a place and a tab index.
constexpr bool shownControlsArePlaced() {
    for (const Control& c : kControls)
        if ((c.kind == Kind::ImageList) != (c.tabIndex == kNoTabIndex || c.place.width <= 0))
            return false;
    return true;
}

static_assert(tabIndexesAreUnique());
static_assert(namesAreUnique());
static_assert(shownControlsArePlaced());

}  // namespace

std::vector<const Control*> tabOrder() {
    std::vector<const Control*> order;
    for (const Control& c : kControls)
        if (takesFocus(c.kind))
            order.push_back(&c);
    std::ranges::sort(order, {}, &Control::tabIndex);
    return order;
}

}  // namespace DesignTable

}  // namespace tarvix::ui

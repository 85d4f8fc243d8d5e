// The engine with the queue, as a program a test may kill: queue_engine_test's driver.
//   queue_driver start SERVER USER HOLD_AT REMOTE=LOCAL...
//     downloads the files on one connection, recording them in the queue; with HOLD_AT > 0 the
//     first transfer to pass that many bytes stops there for good, after making the file
//     "held" next to the queue (the test then kills the driver).
//   queue_driver continue SERVER USER
//     finishes what the queue holds unfinished for SERVER and USER; prints how many it took and
//     exits 0 once every record of theirs is done.
// The password comes on stdin, so that no process list shows it. The queue is the user's
// (XDG_DATA_HOME), the partial downloads' records too (XDG_CACHE_HOME).
#include "transfer/engine/TransferEngine.h"
#include "transfer/queue/QueueRecorder.h"
#include "transfer/queue/TransferQueue.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <QFileInfo>

using tarvix::ui::BatchItem;
using tarvix::ui::QueueRecorder;
using tarvix::ui::TransferEngine;
using tarvix::ui::TransferQueue;

namespace {

int usage() {
    std::cerr << "usage: queue_driver start SERVER USER HOLD_AT REMOTE=LOCAL...\n"
                 "       queue_driver continue SERVER USER\n";
    return 2;
}

// Blocks this thread for good: the transfer it runs stays cut in the middle.
[[noreturn]] void holdForever() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;)
        never.wait(lock);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    TransferEngine::Settings settings;
    settings.server = argv[2];
    settings.user = argv[3];
    std::getline(std::cin, settings.password);
    settings.connections = 1;

    TransferQueue queue;
    if (!queue.isOpen()) {
        std::cerr << "queue: " << queue.error().toStdString() << "\n";
        return 1;
    }
    QueueRecorder recorder(queue, settings.server, settings.user);
    TransferEngine::Callbacks next;
    std::uint64_t holdAt = 0;
    std::vector<BatchItem> items;
    if (mode == "start") {
        if (argc < 6)
            return usage();
        holdAt = std::strtoull(argv[4], nullptr, 10);
        for (int i = 5; i < argc; ++i) {
            const std::string pair = argv[i];
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos)
                return usage();
            const std::string remote = pair.substr(0, equals);
            items.push_back({BatchItem::Kind::Download, remote, pair.substr(equals + 1), 0,
                             remote.substr(remote.rfind('/') + 1)});
        }
    } else if (mode != "continue") {
        return usage();
    }
    const std::string marker =
        QFileInfo(TransferQueue::defaultPath()).absolutePath().toStdString() + "/held";
    next.progress = [holdAt, &marker](std::size_t, std::uint64_t done, std::uint64_t) {
        if (holdAt == 0 || done < holdAt)
            return;
        std::ofstream(marker) << done << "\n";
        holdForever();
    };

    TransferEngine engine(settings, recorder.callbacks(next));
    if (mode == "start") {
        recorder.add(engine, std::move(items));
        engine.wait();
        return 0;
    }
    const std::size_t taken = recorder.continueUnfinished(engine);
    engine.wait();
    std::cout << taken << std::endl;
    for (const TransferQueue::Record& record : queue.all())
        if (record.server == settings.server && record.user == settings.user &&
            record.state != TransferQueue::State::Done)
            return 1;
    return 0;
}

#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace signwall {

// One background thread that decodes and checks pictures for the display thread, so that the
// display thread never spends a large decode away from its event loop. Work is handed over by
// value and its result comes back by value, as a queued call on the display thread; the display
// thread never waits for the worker.
//
// The worker is process-wide and never stopped: the wall ends its process without waiting for
// anything (Quit stays instant in the middle of a 100-megapixel decode), and a decode that nobody
// wants any more is simply dropped when it is done.
class PictureWorker {
public:
    // Work for tiles about to be shown goes before checks of newly taken-in pictures.
    enum class Priority { Show, Check };

    // Whoever hands work over holds one of these; its results are delivered only while it lives.
    // Created, used and destroyed on the display thread.
    class Client {
    public:
        Client();
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        // Decodes `file` stretched to `size` on the worker, whole pictures only (a null image
        // for anything else, see PictureDecoder::decodeWholeStretched), and then calls `done`
        // with it on the display thread.
        void decode(const QString& file, QSize size, std::function<void(QImage)> done);

        // Checks on the worker whether `file` holds a whole picture (PictureDecoder::decodes),
        // then calls `done` with the answer on the display thread.
        void check(const QString& file, std::function<void(bool)> done);

        // Runs `job` on the worker and `done` on the display thread.
        void run(Priority priority, std::function<void()> job, std::function<void()> done);

    private:
        std::shared_ptr<bool> alive_;
    };

    // How many pieces of work are waiting or running; for tests and benchmarks.
    static int pending();
};

} // namespace signwall

#include "base/PictureWorker.h"

#include "base/PictureDecoder.h"
#include "base/System.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace signwall {

namespace {

struct Work {
    std::function<void()> job;
    std::function<void()> deliver; // queued to the display thread once the job is done
};

class Worker {
public:
    static Worker& instance()
    {
        // Never destroyed: its thread may still be inside a decode when the process ends.
        static Worker* worker = new Worker;
        return *worker;
    }

    void add(PictureWorker::Priority priority, Work work)
    {
        {
            std::lock_guard lock(mutex_);
            (priority == PictureWorker::Priority::Show ? show_ : check_).push_back(std::move(work));
            ++pending_;
        }
        wake_.notify_one();
    }

    int pending()
    {
        std::lock_guard lock(mutex_);
        return pending_;
    }

private:
    Worker()
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        System::lowerThisThreadsPriority();
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !show_.empty() || !check_.empty(); });
                auto& queue = show_.empty() ? check_ : show_;
                work = std::move(queue.front());
                queue.pop_front();
            }
            try {
                work.job();
            } catch (...) {
                // A job that fails delivers what it has; nothing leaves the worker.
            }
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(work.deliver), Qt::QueuedConnection);
            std::lock_guard lock(mutex_);
            --pending_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> show_;
    std::deque<Work> check_;
    int pending_ = 0;
};

} // namespace

PictureWorker::Client::Client() : alive_(std::make_shared<bool>(true)) {}

PictureWorker::Client::~Client()
{
    *alive_ = false;
}

void PictureWorker::Client::run(Priority priority, std::function<void()> job,
                                std::function<void()> done)
{
    std::weak_ptr<bool> alive = alive_;
    Worker::instance().add(priority, Work{std::move(job), [alive, done = std::move(done)] {
                                              // Runs on the display thread, where the client
                                              // also goes: the two cannot race.
                                              const auto client = alive.lock();
                                              if (client && *client)
                                                  done();
                                          }});
}

void PictureWorker::Client::decode(const QString& file, QSize size,
                                   std::function<void(QImage)> done)
{
    auto result = std::make_shared<QImage>();
    run(
        Priority::Show,
        [file, size, result] { *result = PictureDecoder::decodeWholeStretched(file, size); },
        [result, done = std::move(done)] { done(std::move(*result)); });
}

void PictureWorker::Client::check(const QString& file, std::function<void(bool)> done)
{
    auto whole = std::make_shared<bool>(false);
    run(
        Priority::Check, [file, whole] { *whole = PictureDecoder::decodes(file); },
        [whole, done = std::move(done)] { done(*whole); });
}

int PictureWorker::pending()
{
    return Worker::instance().pending();
}

} // namespace signwall

#include "base/PictureWorker.h"

#include "base/PictureDecoder.h"
#include "base/System.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace signwall {

namespace {

struct Work {
    std::function<void()> job;
    std::function<void()> deliver; // queued to the display thread once the job is done
};

class ThreadWorker : public PictureWorker {
public:
    ThreadWorker()
    {
        std::thread([this] { loop(); }).detach();
    }

protected:
    void add(Priority priority, std::function<void()> job, std::function<void()> deliver) override
    {
        {
            std::lock_guard lock(mutex_);
            (priority == Priority::Show ? show_ : check_)
                .push_back(Work{std::move(job), std::move(deliver)});
        }
        wake_.notify_one();
    }

private:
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
            // The application object lives as long as the event loop that runs the delivery.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(work.deliver), Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> show_;
    std::deque<Work> check_;
};

} // namespace

void PictureWorker::run(QObject* context, Priority priority, std::function<void()> job,
                        std::function<void()> done)
{
    // Made, read and cleared on the display thread, where the context also goes: the two cannot
    // race. The worker only carries it.
    QPointer<QObject> alive(context);
    add(priority, std::move(job), [alive, done = std::move(done)] {
        if (alive)
            done();
    });
}

void PictureWorker::decode(QObject* context, const QString& file, QSize size,
                           std::function<void(QImage)> done)
{
    auto result = std::make_shared<QImage>();
    run(
        context, Priority::Show,
        [file, size, result] { *result = PictureDecoder::decodeWholeStretched(file, size); },
        [result, done = std::move(done)] { done(std::move(*result)); });
}

void PictureWorker::check(QObject* context, const QString& file, std::function<void(bool)> done)
{
    auto whole = std::make_shared<bool>(false);
    run(
        context, Priority::Check, [file, whole] { *whole = PictureDecoder::decodes(file); },
        [whole, done = std::move(done)] { done(*whole); });
}

PictureWorker& PictureWorker::thread()
{
    // Never destroyed: its thread may still be inside a decode when the process ends.
    static PictureWorker* worker = new ThreadWorker;
    return *worker;
}

} // namespace signwall

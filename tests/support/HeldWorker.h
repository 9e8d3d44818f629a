#pragma once

#include "base/PictureWorker.h"

#include <deque>
#include <functional>

namespace signwall::test {

// A picture worker that runs nothing until the test says so, then runs the very work the wall's
// worker would, on the test's thread, and delivers each answer right after its job. A test can so
// hold an answer back while the display thread goes on, the way a worker busy with large decodes
// does.
class HeldWorker : public PictureWorker {
public:
    // Pieces of work handed over and not yet run.
    int waiting() const { return int(show_.size() + check_.size()); }
    // Pieces of work handed over since the worker was made.
    int handedOver() const { return handedOver_; }

    // Runs the next piece of work in the worker's order (pictures to show before checks) and
    // delivers its answer; false when none waits.
    bool runNext()
    {
        auto& queue = show_.empty() ? check_ : show_;
        if (queue.empty())
            return false;
        Work work = std::move(queue.front());
        queue.pop_front();
        work.job();
        work.deliver();
        return true;
    }

    // Runs work until none waits, including work handed over by the answers themselves.
    void runAll()
    {
        while (runNext()) {
        }
    }

    // Runs the jobs that wait and holds their answers back, as a worker that has done its work
    // before the display thread gets to the answers; deliverAnswers() then hands them over.
    void runJobs()
    {
        for (auto* queue : {&show_, &check_})
            for (; !queue->empty(); queue->pop_front()) {
                queue->front().job();
                answers_.push_back(std::move(queue->front().deliver));
            }
    }
    void deliverAnswers()
    {
        for (; !answers_.empty(); answers_.pop_front())
            answers_.front()();
    }

protected:
    void add(Priority priority, std::function<void()> job, std::function<void()> deliver) override
    {
        (priority == Priority::Show ? show_ : check_)
            .push_back({std::move(job), std::move(deliver)});
        ++handedOver_;
    }

private:
    struct Work {
        std::function<void()> job;
        std::function<void()> deliver;
    };
    std::deque<Work> show_;
    std::deque<Work> check_;
    std::deque<std::function<void()>> answers_;
    int handedOver_ = 0;
};

} // namespace signwall::test

#include "long_poll.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zilt::relay_server {
namespace {

class HeldReceive : public std::enable_shared_from_this<HeldReceive> {
 public:
  HeldReceive(std::shared_ptr<RelayStore> store, std::string mailbox, std::uint64_t after,
              boost::asio::any_io_executor executor, std::function<void(FrameBatch)> done)
      : store_(std::move(store)),
        mailbox_(std::move(mailbox)),
        after_(after),
        executor_(executor),
        timer_(executor),
        done_(std::move(done)) {}

  // Runs on the executor, so the wake and the timer cannot finish before this returns.
  void start(std::chrono::milliseconds hold) {
    std::weak_ptr<HeldReceive> weak = weak_from_this();
    auto wake = [weak, executor = executor_] {
      if (auto self = weak.lock()) boost::asio::post(executor, [self] { self->finish(); });
    };
    FrameBatch batch = store_->read_or_watch(mailbox_, after_, std::move(wake), watch_);
    if (!batch.frames.empty() || hold.count() == 0) {
      if (watch_) store_->cancel_watch(mailbox_, watch_);
      answer(std::move(batch));
      return;
    }
    timer_.expires_after(hold);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->finish();
    });
  }

 private:
  void finish() {
    if (answered_) return;
    store_->cancel_watch(mailbox_, watch_);
    timer_.cancel();
    FrameBatch batch;
    try {
      batch = store_->read_frames(mailbox_, after_);
    } catch (const std::exception&) {
      // The store failed during the hold: an empty answer sends the client back to polling,
      // and its next request learns of the fault. This runs on an event loop, where nothing
      // may escape.
      batch.cursor = after_;
    }
    answer(std::move(batch));
  }

  void answer(FrameBatch batch) {
    answered_ = true;
    auto done = std::move(done_);
    done(std::move(batch));
  }

  std::shared_ptr<RelayStore> store_;
  std::string mailbox_;
  std::uint64_t after_;
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  std::function<void(FrameBatch)> done_;
  RelayStore::WatchId watch_ = 0;
  bool answered_ = false;
};

}  // namespace

void receive_with_hold(std::shared_ptr<RelayStore> store, std::string mailbox, std::uint64_t after,
                       std::chrono::milliseconds hold, boost::asio::any_io_executor executor,
                       std::function<void(FrameBatch)> done) {
  auto held = std::make_shared<HeldReceive>(std::move(store), std::move(mailbox), after, executor, std::move(done));
  held->start(hold);
}

}  // namespace zilt::relay_server

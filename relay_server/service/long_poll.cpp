#include "service/long_poll.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zilt::relay_server {
namespace {

// One read that may wait: the first read registers a wake when it finds nothing new, and the
// answer is read again after the wake or at the hold's end.
template <typename Result>
class HeldRead : public std::enable_shared_from_this<HeldRead<Result>> {
  public:
    struct Reads {
        // Reads; when nothing is new yet, registers `wake` and sets the id (0 otherwise).
        std::function<Result(RelayStore::Wake, RelayStore::WatchId&)> read_or_watch;
        std::function<void(RelayStore::WatchId)> cancel;
        std::function<Result()> read;
        // The answer when the store fails during the hold.
        std::function<Result()> fallback;
    };

    HeldRead(Reads reads, boost::asio::any_io_executor executor, std::function<void(Result)> done)
        : reads_(std::move(reads)), executor_(executor), timer_(executor), done_(std::move(done)) {}

    // Runs on the executor, so the wake and the timer cannot finish before this returns.
    void start(std::chrono::milliseconds hold) {
        std::weak_ptr<HeldRead> weak = this->weak_from_this();
        // A wake may run on the store's own thread (Redis pub/sub). It takes no strong reference
        // there: the last one, dropped on that thread, would destroy the store it runs in.
        auto wake = [weak, executor = executor_] {
            if (!weak.expired())
                boost::asio::post(executor, [weak] {
                    if (auto self = weak.lock()) self->finish();
                });
        };
        Result first = reads_.read_or_watch(std::move(wake), watch_);
        if (watch_ == 0 || hold.count() == 0) {
            if (watch_) reads_.cancel(watch_);
            answer(std::move(first));
            return;
        }
        timer_.expires_after(hold);
        timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->finish();
        });
    }

  private:
    void finish() {
        if (answered_) return;
        reads_.cancel(watch_);
        timer_.cancel();
        Result result;
        try {
            result = reads_.read();
        } catch (const std::exception&) {
            // The store failed during the hold: an empty answer sends the client back to polling,
            // and its next request learns of the fault. This runs on an event loop, where nothing
            // may escape.
            result = reads_.fallback();
        }
        answer(std::move(result));
    }

    void answer(Result result) {
        answered_ = true;
        auto done = std::move(done_);
        done(std::move(result));
    }

    Reads reads_;
    boost::asio::any_io_executor executor_;
    boost::asio::steady_timer timer_;
    std::function<void(Result)> done_;
    RelayStore::WatchId watch_ = 0;
    bool answered_ = false;
};

template <typename Result>
void hold_read(typename HeldRead<Result>::Reads reads, std::chrono::milliseconds hold,
               boost::asio::any_io_executor executor, std::function<void(Result)> done) {
    auto held = std::make_shared<HeldRead<Result>>(std::move(reads), executor, std::move(done));
    held->start(hold);
}

}  // namespace

void receive_with_hold(std::shared_ptr<RelayStore> store, std::string mailbox, std::uint64_t after,
                       std::chrono::milliseconds hold, boost::asio::any_io_executor executor,
                       std::function<void(FrameBatch)> done) {
    hold_read<FrameBatch>(
        {[store, mailbox, after](RelayStore::Wake wake, RelayStore::WatchId& id) {
             return store->read_or_watch(mailbox, after, std::move(wake), id);
         },
         [store, mailbox](RelayStore::WatchId id) { store->cancel_watch(mailbox, id); },
         [store, mailbox, after] { return store->read_frames(mailbox, after); },
         [after] {
             FrameBatch empty;
             empty.cursor = after;
             return empty;
         }},
        hold, executor, std::move(done));
}

void list_with_hold(std::shared_ptr<RelayStore> store, std::string group,
                    RelayStore::ListingIsCurrent is_current, std::function<Millis()> now,
                    std::chrono::milliseconds hold, boost::asio::any_io_executor executor,
                    std::function<void(std::optional<std::vector<SharedText>>)> done) {
    using Listing = std::optional<std::vector<SharedText>>;
    hold_read<Listing>(
        {[store, group, is_current, now](RelayStore::Wake wake,
                                         RelayStore::WatchId& id) -> Listing {
             return store->list_or_watch(group, now(), is_current, std::move(wake), id);
         },
         [store, group](RelayStore::WatchId id) { store->cancel_list_watch(group, id); },
         [store, group, now]() -> Listing { return store->list_items(group, now()); },
         // An empty listing would make the caller drop tiles it still has; a failure does not.
         [] { return Listing(); }},
        hold, executor, std::move(done));
}

}  // namespace zilt::relay_server

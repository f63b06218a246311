#pragma once
// The replies to the page's calls on their way back to the loop thread. WebKit's reply objects
// are not thread-safe: a call answered on another thread queues its reply here, and the first
// reply of a burst wakes the queue's one loop source, which sends every reply queued by then,
// so calls in flight together cost one wake-up of the loop, not one each. The source lives as
// long as the queue and runs at the priority WebKit gives the page's messages, so one turn of
// the loop takes both the replies and the calls that came meanwhile.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace veltrun::shell::gtk {

class ReplyQueue : public std::enable_shared_from_this<ReplyQueue> {
 public:
  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;
  ~ReplyQueue();

  // A sink for receive_message that answers `reply` with the answer's text; `context` is the
  // JavaScript context of the message. Takes a reference to both.
  std::function<void(std::string)> sink(WebKitScriptMessageReply* reply, JSCContext* context);

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
  };

  static void send(const Pending& pending);
  static void release(const Pending& pending);
  GSource* loop_source();        // the first call attaches it to the default main context
  void queue(Pending pending);   // any thread but the loop's
  void send_queued();            // loop thread

  std::mutex mutex_;
  std::vector<Pending> queued_;
  GSource* source_ = nullptr;    // guarded by mutex_ until attached
};

}  // namespace veltrun::shell::gtk

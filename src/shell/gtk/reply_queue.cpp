#include "shell/gtk/reply_queue.hpp"

#include <utility>

namespace veltrun::shell::gtk {

namespace {

// WebKit dispatches the messages of its pages on the loop at this priority (its RunLoop's):
// replies at a higher one would take a turn of the loop of their own before the next call.
constexpr int kReplyPriority = G_PRIORITY_HIGH_IDLE;

gboolean dispatch_ready(GSource* source, GSourceFunc callback, gpointer data) {
  // Asleep until the next first reply of a burst wakes it again.
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs ready_time_funcs = {nullptr, nullptr, dispatch_ready, nullptr, nullptr, nullptr};

}  // namespace

ReplyQueue::~ReplyQueue() {
  for (const Pending& pending : queued_) release(pending);
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
}

std::function<void(std::string)> ReplyQueue::sink(WebKitScriptMessageReply* reply,
                                                  JSCContext* context) {
  Pending pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  // The queue lives while a call may still answer through it, even after its window.
  return [self = shared_from_this(), pending](std::string text) mutable {
    pending.text = std::move(text);
    // Answers settled on the loop thread (the shell's own commands, refusals) go at once.
    if (g_main_context_is_owner(g_main_context_default())) {
      send(pending);
      release(pending);
    } else {
      self->queue(std::move(pending));
    }
  };
}

void ReplyQueue::send(const Pending& pending) {
  JSCValue* value = jsc_value_new_string(pending.context, pending.text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

void ReplyQueue::release(const Pending& pending) {
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

GSource* ReplyQueue::loop_source() {
  if (source_ != nullptr) return source_;
  source_ = g_source_new(&ready_time_funcs, sizeof(GSource));
  g_source_set_priority(source_, kReplyPriority);
  g_source_set_name(source_, "veltrun replies");
  g_source_set_ready_time(source_, -1);
  // The source only sends for a queue still alive; the queue destroys it as it goes.
  g_source_set_callback(
      source_,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<ReplyQueue>*>(data)->lock()) self->send_queued();
        return G_SOURCE_CONTINUE;
      },
      new std::weak_ptr<ReplyQueue>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<ReplyQueue>*>(data); });
  g_source_attach(source_, g_main_context_default());
  return source_;
}

void ReplyQueue::queue(Pending pending) {
  GSource* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) source = loop_source();
    queued_.push_back(std::move(pending));
  }
  // Ready now, from any thread; wakes the loop. A source already due stays due.
  if (source != nullptr) g_source_set_ready_time(source, 0);
}

void ReplyQueue::send_queued() {
  std::vector<Pending> replies;
  {
    std::lock_guard lock(mutex_);
    replies.swap(queued_);
  }
  for (const Pending& pending : replies) {
    send(pending);
    release(pending);
  }
}

}  // namespace veltrun::shell::gtk

#include "shell/gtk/reply_queue.hpp"

#include <utility>

namespace veltrun::shell::gtk {

ReplyQueue::~ReplyQueue() {
  for (const Pending& pending : queued_) release(pending);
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

void ReplyQueue::queue(Pending pending) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = queued_.empty();
    queued_.push_back(std::move(pending));
  }
  if (!first) return;  // the callback is scheduled already
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<ReplyQueue>*>(data))->send_queued();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<ReplyQueue>(shared_from_this()),
      [](gpointer data) { delete static_cast<std::shared_ptr<ReplyQueue>*>(data); });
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

#include "call_queue.hpp"


#include "bridge_protocol.hpp"
#include "glib_ptr.hpp"

namespace shell::gtk {

namespace {

// What a worker reads: the entry it fills in and the text it reads it from.
struct WorkerRead {
  std::shared_ptr<void> entry;  // a CallQueue::Entry; the worker writes only its call's body
  ReceivedCall* call = nullptr;
  GVariantPtr text;
};

}  // namespace

void CallQueue::read_json(ReceivedCall& call, GVariant* text) {
  gsize length = 0;
  const char* data = g_variant_get_string(text, &length);
  auto parsed = length > bridge::kMaxBodyBytes ? nlohmann::json(nlohmann::json::value_t::discarded)
                                               : nlohmann::json::parse(data, data + length, nullptr, false);
  if (parsed.is_discarded()) {
    call.refusal = "the arguments are not JSON";
    return;
  }
  call.body = std::move(parsed);
}

void CallQueue::push(ReceivedCall call) {
  if (closed_) return;
  entries_.push_back(std::make_shared<Entry>(Entry{std::move(call), true}));
  deliver_ready();
}

void CallQueue::push_json(ReceivedCall call, GVariant* text) {
  if (closed_) return;
  if (g_variant_get_size(text) < kWorkerJsonBytes) {
    read_json(call, text);
    push(std::move(call));
    return;
  }
  auto entry = std::make_shared<Entry>(Entry{std::move(call), false});
  entries_.push_back(entry);
  auto* read = new WorkerRead{entry, &entry->call, GVariantPtr(g_variant_ref(text))};
  // The queue may be gone by the time the worker is done: the answer finds it through a weak handle.
  GTask* task = g_task_new(nullptr, nullptr, &CallQueue::read_done, new std::weak_ptr<CallQueue>(weak_from_this()));
  g_task_set_task_data(task, read, [](gpointer p) { delete static_cast<WorkerRead*>(p); });
  g_task_run_in_thread(task, &CallQueue::read_on_worker);
  g_object_unref(task);
}

void CallQueue::read_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* read = static_cast<WorkerRead*>(data);
  read_json(*read->call, read->text.get());
  g_task_return_boolean(task, TRUE);
}

void CallQueue::read_done(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<CallQueue>> weak(static_cast<std::weak_ptr<CallQueue>*>(data));
  auto* read = static_cast<WorkerRead*>(g_task_get_task_data(G_TASK(result)));
  auto self = weak->lock();
  if (!self) return;
  for (auto& entry : self->entries_) {
    if (entry.get() == read->entry.get()) entry->ready = true;
  }
  self->deliver_ready();
}

void CallQueue::deliver_ready() {
  if (delivering_) return;  // a delivery that pushes a call: the loop below takes it
  // A delivery may close the window; the queue stays until the loop is done.
  auto keep = shared_from_this();
  delivering_ = true;
  while (!closed_ && !entries_.empty() && entries_.front()->ready) {
    auto entry = std::move(entries_.front());
    entries_.pop_front();
    deliver_(std::move(entry->call));
  }
  delivering_ = false;
}

void CallQueue::close() {
  closed_ = true;
  entries_.clear();
}

}  // namespace shell::gtk

// The shell's module inside each web process: puts the command bridge into every frame before
// the page's scripts run, and carries calls, answers and events between the frames and the
// shell. A page's calls of one script turn go to the shell as one message, and the shell's
// answers and events for a page come back likewise. Each bridge is bound to one document and to that document's own address, read once
// when the bridge is bound: the shell applies the origin rule to that address. A frame can
// neither borrow another frame's bridge nor speak for a document that has gone, and a document
// cannot take the address of a load its frame has started but not shown (a load that answers
// 204, becomes a download, is slow or is stopped leaves the old document in place).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit-web-extension.h>

#include "bridge_protocol.hpp"
#include "compat.hpp"
#include "bridge_script.hpp"
#include "glib_ptr.hpp"
#include "written_calls.hpp"

namespace {

using shell::gtk::GBytesPtr;
using shell::gtk::GObjectPtr;
using shell::gtk::GVariantPtr;
namespace bridge = shell::gtk::bridge;

// One document shown in one frame.
struct Document {
  guint64 page_id = 0;
  guint64 frame_id = 0;
  std::string url;  // the document's own address when its bridge was bound; it keeps it for life
  GObjectPtr<WebKitFrame> frame;
  GObjectPtr<JSCWeakValue> answer;   // the page-side functions; the document keeps them alive
  GObjectPtr<JSCWeakValue> receive;
};

class BridgeModule {
 public:
  explicit BridgeModule(WebKitWebExtension* extension) : extension_(extension) {}

  void document_created(WebKitWebPage* page, WebKitFrame* frame);
  void page_created(WebKitWebPage* page);

 private:
  static JSCValue* post(GPtrArray* args, gpointer data);
  static JSCValue* post_text(GPtrArray* args, gpointer data);
  static JSCValue* send(GPtrArray* args, gpointer data);
  static JSCValue* new_handler(GPtrArray* args, gpointer data);
  static JSCValue* release_handler(GPtrArray* args, gpointer data);
  static gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer data);

  bool is_current(const std::shared_ptr<Document>& document) const {
    auto it = current_.find(document->frame_id);
    return it != current_.end() && it->second.lock() == document;
  }
  // The address the shell gets with a document's calls: the document's own, as it was when its
  // bridge was bound. A document that is no longer its frame's current one speaks for nobody:
  // it sends no address, and the shell refuses it.
  std::string address_of(const std::shared_ptr<Document>& document) const {
    return is_current(document) ? document->url : std::string();
  }
  void deliver(WebKitWebPage* page, GVariant* parameters);
  // Adds a call to its page's batch (sending the batch once it is big), taking `body`.
  void queue_call(const std::shared_ptr<Document>& document, const std::string& url, const std::string& command,
                  guint64 call, GVariant* body);
  void send_calls(guint64 page_id);

  // The calls a page has made and not yet sent: its bridge sends them at the end of the
  // page's script turn, or at once when they grow big.
  struct CallBatch {
    GVariantBuilder* calls = nullptr;  // a(sstv)
    size_t bytes = 0;
    size_t count = 0;
  };

  // A call on its way: the document that made it and the page's own number for it.
  struct PendingAnswer {
    std::weak_ptr<Document> document;
    guint64 call;
  };

  WebKitWebExtension* extension_;
  std::map<guint64, CallBatch> batches_;         // page id -> its calls not yet sent
  std::map<guint64, PendingAnswer> answers_;     // call key -> who waits for its answer
  guint64 last_call_key_ = 0;
  std::map<guint64, std::weak_ptr<Document>> current_;   // frame id -> its current document
  std::map<guint64, std::weak_ptr<Document>> handlers_;  // event handler id -> its document
  guint64 last_handler_ = 0;
};

// What a native function of a document's bridge is bound to.
struct Binding {
  BridgeModule* module;
  std::shared_ptr<Document> document;
};

// Answers shorter than this go to the page quoted, with those next to them, in one call.
constexpr size_t kQuotedAnswerBytes = size_t{64} << 10;

BridgeModule* g_module = nullptr;  // the module's one instance, alive for the web process's life
WebKitScriptWorld* g_reading_world = nullptr;  // a script world of the module's own, see document_url

// The address of the document a frame shows now: `document.URL` read in a script world of the
// module's own, where no page script runs (read in the page's world, it would go through
// objects that scripts of the page, or of the document before it, may have changed). Not the
// frame's address: that is the address of the load the frame has started, which may never
// replace the document.
std::string document_url(WebKitFrame* frame) {
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, g_reading_world));
  if (!context) return "";
  GObjectPtr<JSCValue> value(jsc_context_evaluate(context.get(), "document.URL", -1));
  if (!value || !jsc_value_is_string(value.get())) {
    jsc_context_clear_exception(context.get());
    return "";
  }
  char* text = jsc_value_to_string(value.get());
  std::string url = text ? text : "";
  g_free(text);
  return url;
}

// Whether a command name is text the shell can read as it was meant: valid UTF-8 (a lone UTF-16
// surrogate has no UTF-8 form) and no NUL, which would end it early further on.
bool is_text(const std::string& name) {
  return g_utf8_validate_len(name.data(), name.size(), nullptr) && name.find('\0') == std::string::npos;
}

// Why the shell would not take a call to `command`, or null.
const char* command_refusal(const std::string& command) {
  if (command.size() > bridge::kMaxCommandBytes) return "command name too long";
  if (!is_text(command)) return "the command name is not valid text";
  return nullptr;
}

// Throws `message` in the calling page; the native function then returns undefined.
JSCValue* refuse(JSCContext* context, const char* message) {
  jsc_context_throw(context, message);
  return jsc_value_new_undefined(context);
}

void answer_page(const std::shared_ptr<Document>& document, guint64 call, bool resolved, const char* json) {
  if (!document->answer) return;
  GObjectPtr<JSCValue> fn(jsc_weak_value_get_value(document->answer.get()));
  if (!fn) return;
  GObjectPtr<JSCValue> result(jsc_value_function_call(fn.get(), G_TYPE_DOUBLE, static_cast<double>(call), G_TYPE_BOOLEAN, resolved,
                                                      G_TYPE_STRING, json, G_TYPE_NONE));
  jsc_context_clear_exception(jsc_value_get_context(fn.get()));
}

JSCValue* BridgeModule::post(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  BridgeModule& self = *binding->module;
  const std::shared_ptr<Document>& document = binding->document;
  JSCContext* context = jsc_context_get_current();
  if (!context) return nullptr;
  if (args->len != 3) return refuse(context, "invalid bridge call");
  auto* command = static_cast<JSCValue*>(args->pdata[0]);
  auto* body = static_cast<JSCValue*>(args->pdata[1]);
  auto* call = static_cast<JSCValue*>(args->pdata[2]);
  if (!jsc_value_is_string(command) || !jsc_value_is_number(call)) {
    return refuse(context, "invalid bridge call");
  }
  // The bridge numbers its calls 1, 2, 3, ...
  const double call_number = jsc_value_to_double(call);
  if (!(call_number >= 1 && call_number <= 0x1p53) || call_number != std::floor(call_number)) {
    return refuse(context, "invalid bridge call");
  }

  GBytes* command_bytes = jsc_value_to_string_as_bytes(command);
  gsize command_size = 0;
  const auto* command_data = static_cast<const char*>(g_bytes_get_data(command_bytes, &command_size));
  std::string command_text(command_data ? command_data : "", command_size);
  g_bytes_unref(command_bytes);
  if (const char* refusal = command_refusal(command_text)) return refuse(context, refusal);

  GVariant* body_value = nullptr;
  if (jsc_value_is_string(body)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(body);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size > bridge::kMaxBodyBytes) {
      g_bytes_unref(bytes);
      return refuse(context, "arguments too large");
    }
    body_value = g_variant_new_take_string(g_strndup(text ? text : "", size));
    g_bytes_unref(bytes);
  } else if (jsc_value_is_typed_array(body)) {
    gsize size = 0;
    const void* bytes = jsc_value_typed_array_get_data(body, &size);
    if (size > bridge::kMaxBodyBytes) {
      return refuse(context, "arguments too large");
    }
    body_value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, size, 1);
  } else {
    return refuse(context, "invalid bridge call");
  }

  if (!webkit_web_extension_get_page(self.extension_, document->page_id)) {
    g_variant_unref(g_variant_ref_sink(body_value));
    return refuse(context, "the page is gone");
  }
  self.queue_call(document, self.address_of(document), command_text, static_cast<guint64>(call_number), body_value);
  return jsc_value_new_undefined(context);
}

// Calls with JSON bodies, as one text (written_calls.hpp). Returns undefined, or the calls
// refused, as JSON text: [[call, reason], ...].
JSCValue* BridgeModule::post_text(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  BridgeModule& self = *binding->module;
  const std::shared_ptr<Document>& document = binding->document;
  JSCContext* context = jsc_context_get_current();
  if (!context) return nullptr;
  if (args->len != 1 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0]))) {
    return refuse(context, "invalid bridge call");
  }
  if (!webkit_web_extension_get_page(self.extension_, document->page_id)) return refuse(context, "the page is gone");
  GBytesPtr bytes(jsc_value_to_string_as_bytes(static_cast<JSCValue*>(args->pdata[0])));
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  const auto calls = bridge::read_written_calls(std::string_view(text ? text : "", text ? size : 0));
  if (!calls) return refuse(context, "invalid bridge call");
  const std::string url = self.address_of(document);
  std::string refused;
  auto refuse_call = [&](std::string_view call, const char* reason) {
    refused.append(refused.empty() ? "[[" : ",[").append(call).append(",\"").append(reason).append("\"]");
  };
  for (const bridge::WrittenCall& entry : *calls) {
    const std::string command(entry.command);
    if (const char* refusal = command_refusal(command)) {
      refuse_call(entry.call_text, refusal);
    } else if (entry.body.size() > bridge::kMaxBodyBytes) {
      refuse_call(entry.call_text, "arguments too large");
    } else {
      self.queue_call(document, url, command, entry.call,
                      g_variant_new_take_string(g_strndup(entry.body.data(), entry.body.size())));
    }
  }
  if (refused.empty()) return jsc_value_new_undefined(context);
  refused.push_back(']');
  return jsc_value_new_string(context, refused.c_str());
}

void BridgeModule::queue_call(const std::shared_ptr<Document>& document, const std::string& url,
                              const std::string& command, guint64 call, GVariant* body) {
  const size_t body_bytes = g_variant_get_size(body);
  const guint64 key = ++last_call_key_;
  answers_[key] = PendingAnswer{document, call};
  CallBatch& batch = batches_[document->page_id];
  if (!batch.calls) batch.calls = g_variant_builder_new(G_VARIANT_TYPE("a(sstv)"));
  g_variant_builder_add(batch.calls, "(sstv)", url.c_str(), command.c_str(), key, body);
  batch.bytes += body_bytes + command.size() + url.size();
  if (batch.bytes >= bridge::kCallBatchBytes || ++batch.count >= bridge::kMaxEntriesPerMessage) {
    send_calls(document->page_id);
  }
}

JSCValue* BridgeModule::send(GPtrArray*, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  binding->module->send_calls(binding->document->page_id);
  return jsc_value_new_undefined(jsc_context_get_current());
}

void BridgeModule::send_calls(guint64 page_id) {
  auto it = batches_.find(page_id);
  if (it == batches_.end()) return;
  GVariantBuilder* calls = it->second.calls;
  batches_.erase(it);
  GVariant* parameters = g_variant_new("(a(sstv))", calls);
  g_variant_builder_unref(calls);
  WebKitWebPage* page = webkit_web_extension_get_page(extension_, page_id);
  if (!page) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(bridge::kCalls, parameters), nullptr, nullptr,
                                       nullptr);
}

JSCValue* BridgeModule::new_handler(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  BridgeModule& self = *binding->module;
  JSCContext* context = jsc_context_get_current();
  (void)args;
  // Handler ids are unique across the web process, so an event reaches only the document
  // whose listener it was sent for.
  guint64 id = ++self.last_handler_;
  self.handlers_[id] = binding->document;
  return jsc_value_new_number(context, static_cast<double>(id));
}

JSCValue* BridgeModule::release_handler(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  BridgeModule& self = *binding->module;
  if (args->len == 1 && jsc_value_is_number(static_cast<JSCValue*>(args->pdata[0]))) {
    auto id = static_cast<guint64>(jsc_value_to_double(static_cast<JSCValue*>(args->pdata[0])));
    auto it = self.handlers_.find(id);
    if (it != self.handlers_.end() && it->second.lock() == binding->document) self.handlers_.erase(it);
  }
  return jsc_value_new_undefined(jsc_context_get_current());
}

namespace {

// `text` as a JSON string literal.
void append_json_string(std::string& out, const char* text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

void BridgeModule::deliver(WebKitWebPage* page, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kDeliveriesType))) return;
  GVariantPtr list(g_variant_get_child_value(parameters, 0));
  const guint64 page_id = webkit_web_page_get_id(page);
  // Consecutive entries for the same document go to it in one call, as JSON text: answers
  // [0, call, resolved, answer JSON] and events [1, handler, id, name, payload JSON]. Everything
  // reaches the page in the order sent.
  std::shared_ptr<Document> run_document;
  std::string run;
  auto flush = [&] {
    if (!run_document) return;
    run.push_back(']');
    JSCWeakValue* target = run_document->receive.get();
    if (GObjectPtr<JSCValue> fn{target ? jsc_weak_value_get_value(target) : nullptr}) {
      GObjectPtr<JSCValue> result(jsc_value_function_call(fn.get(), G_TYPE_STRING, run.c_str(), G_TYPE_NONE));
      jsc_context_clear_exception(jsc_value_get_context(fn.get()));
    }
    run_document.reset();
    run.clear();
  };
  auto join = [&](const std::shared_ptr<Document>& document) {
    if (document != run_document) {
      flush();
      run_document = document;
      run.push_back('[');
    } else {
      run.push_back(',');
    }
  };
  const gsize count = g_variant_n_children(list.get());
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr boxed(g_variant_get_child_value(list.get(), i));
    GVariantPtr entry(g_variant_get_variant(boxed.get()));
    if (g_variant_is_of_type(entry.get(), G_VARIANT_TYPE(bridge::kAnswerType))) {
      guint64 key = 0;
      gboolean resolved = FALSE;
      const char* json = nullptr;
      g_variant_get(entry.get(), "(tb&s)", &key, &resolved, &json);
      auto it = answers_.find(key);
      if (it == answers_.end()) continue;
      PendingAnswer waiting = std::move(it->second);
      answers_.erase(it);
      std::shared_ptr<Document> document = waiting.document.lock();
      if (!document || document->page_id != page_id) continue;
      if (std::strlen(json) >= kQuotedAnswerBytes) {
        // A big answer goes as it is: quoting it would copy it once more.
        flush();
        answer_page(document, waiting.call, resolved, json);
        continue;
      }
      join(document);
      run.append("[0,");
      run.append(std::to_string(waiting.call)).push_back(',');
      run.append(resolved ? "true," : "false,");
      append_json_string(run, json);
      run.push_back(']');
      continue;
    }
    if (!g_variant_is_of_type(entry.get(), G_VARIANT_TYPE(bridge::kEventType))) continue;
    guint64 handler = 0, id = 0;
    const char* name = nullptr;
    const char* payload = nullptr;
    g_variant_get(entry.get(), "(tt&s&s)", &handler, &id, &name, &payload);
    auto it = handlers_.find(handler);
    if (it == handlers_.end()) continue;
    std::shared_ptr<Document> document = it->second.lock();
    if (!document) {
      handlers_.erase(it);
      continue;
    }
    if (document->page_id != page_id || !is_current(document)) continue;
    join(document);
    run.append("[1,");
    run.append(std::to_string(handler)).push_back(',');
    run.append(std::to_string(id)).push_back(',');
    append_json_string(run, name);
    run.push_back(',');
    append_json_string(run, payload);
    run.push_back(']');
  }
  flush();
}

gboolean BridgeModule::message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BridgeModule*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::kDeliveries) != 0) return FALSE;
  if (GVariant* parameters = webkit_user_message_get_parameters(message)) self->deliver(page, parameters);
  return TRUE;
}

void BridgeModule::page_created(WebKitWebPage* page) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&BridgeModule::message_received), this);
}

JSCValue* bound_function(JSCContext* context, const char* name, JSCValue* (*fn)(GPtrArray*, gpointer),
                         const Binding& binding) {
  return jsc_value_new_function_variadic(
      context, name, G_CALLBACK(fn), new Binding(binding), [](gpointer p) { delete static_cast<Binding*>(p); },
      JSC_TYPE_VALUE);
}

void BridgeModule::document_created(WebKitWebPage* page, WebKitFrame* frame) {
  auto document = std::make_shared<Document>();
  document->page_id = webkit_web_page_get_id(page);
  document->frame_id = webkit_frame_get_id(frame);
  document->frame.reset(static_cast<WebKitFrame*>(g_object_ref(frame)));
  // Read now, as the document's window object is cleared and before any of its scripts run.
  // It stays for the document's life: `history.pushState` and `document.open()` change a
  // document's address only within its origin, and a document restored from the back/forward
  // cache is the same document. (An about:blank or srcdoc child of a local page reaches its
  // parent's bridge through `parent`, as any same-origin script may; its own bridge has the
  // child's address. Neither gives a page of another origin anything.)
  document->url = document_url(frame);
  current_[document->frame_id] = document;
  std::erase_if(current_, [](const auto& entry) { return entry.second.expired(); });
  std::erase_if(handlers_, [](const auto& entry) { return entry.second.expired(); });
  std::erase_if(answers_, [](const auto& entry) { return entry.second.document.expired(); });

  GObjectPtr<JSCContext> context(webkit_frame_get_js_context(frame));
  if (!context) return;
  GObjectPtr<JSCValue> factory(
      jsc_context_evaluate_with_source_uri(context.get(), kBridgeScript, -1, "shell://localhost/bridge.js", 1));
  if (!factory || !jsc_value_is_function(factory.get())) {
    jsc_context_clear_exception(context.get());
    return;
  }
  Binding binding{this, document};
  GObjectPtr<JSCValue> post_fn(bound_function(context.get(), "post", &BridgeModule::post, binding));
  GObjectPtr<JSCValue> post_text_fn(bound_function(context.get(), "postText", &BridgeModule::post_text, binding));
  GObjectPtr<JSCValue> send_fn(bound_function(context.get(), "send", &BridgeModule::send, binding));
  GObjectPtr<JSCValue> new_handler_fn(bound_function(context.get(), "newHandler", &BridgeModule::new_handler, binding));
  GObjectPtr<JSCValue> release_fn(bound_function(context.get(), "releaseHandler", &BridgeModule::release_handler, binding));
  GObjectPtr<JSCValue> channel(jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, post_fn.get(), JSC_TYPE_VALUE,
                                                       post_text_fn.get(), JSC_TYPE_VALUE,
                                                       send_fn.get(), JSC_TYPE_VALUE, new_handler_fn.get(),
                                                       JSC_TYPE_VALUE, release_fn.get(), G_TYPE_NONE));
  if (!channel || !jsc_value_is_array(channel.get())) {
    jsc_context_clear_exception(context.get());
    return;
  }
  GObjectPtr<JSCValue> answer(jsc_value_object_get_property_at_index(channel.get(), 0));
  GObjectPtr<JSCValue> receive(jsc_value_object_get_property_at_index(channel.get(), 1));
  document->answer.reset(jsc_weak_value_new(answer.get()));
  document->receive.reset(jsc_weak_value_new(receive.get()));
}

void window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  g_module->document_created(page, frame);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) { g_module->page_created(page); }

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_module = new BridgeModule(extension);
  g_reading_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   nullptr);
}

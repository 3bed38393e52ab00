/* The floor of the desktop benchmark: the least a WebKitGTK program does to show the same
 * pages. One 1500 x 900 window with a web view on the page and, when a second address is given,
 * a hidden window with a second web view on that page (as a program with a tray window has
 * one). A script-message handler "floor" answers each message at once:
 *
 *   {op: "drop", data}       null: a message of that size, answered small
 *   {op: "keep", key, data}  null; the text `data` is kept under the key
 *   {op: "answer", key}      the text kept under the key: an answer of that size
 *   {op: "push", count}      null; then floorEvent(i) is evaluated in every page, i < count
 *   anything else            the value it got
 *
 *   floor <url> <certificate trusted for localhost> [<url of the hidden view>]
 */
#include <string.h>

#include <webkit2/webkit2.h>

typedef struct {
  WebKitWebView *views[2];
  int view_count;
  GHashTable *kept; /* key -> text */
} Floor;

static char *text_member(JSCValue *value, const char *name) {
  JSCValue *member = jsc_value_object_get_property(value, name);
  char *text = jsc_value_is_string(member) ? jsc_value_to_string(member) : NULL;
  g_object_unref(member);
  return text;
}

static void push_events(Floor *floor, int count) {
  for (int i = 0; i < count; ++i) {
    char script[48];
    g_snprintf(script, sizeof script, "floorEvent(%d)", i);
    for (int v = 0; v < floor->view_count; ++v) {
      webkit_web_view_evaluate_javascript(floor->views[v], script, -1, NULL, NULL, NULL, NULL, NULL);
    }
  }
}

static gboolean answer(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                       gpointer data) {
  (void)manager;
  Floor *floor = data;
  JSCContext *context = jsc_value_get_context(value);
  char *op = jsc_value_is_object(value) && !jsc_value_is_array(value) ? text_member(value, "op") : NULL;
  if (!op) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
  }
  JSCValue *null = jsc_value_new_null(context);
  if (strcmp(op, "keep") == 0) {
    char *key = text_member(value, "key");
    JSCValue *kept = jsc_value_object_get_property(value, "data");
    if (key) g_hash_table_replace(floor->kept, key, jsc_value_to_string(kept));
    g_object_unref(kept);
    webkit_script_message_reply_return_value(reply, null);
  } else if (strcmp(op, "answer") == 0) {
    char *key = text_member(value, "key");
    const char *text = key ? g_hash_table_lookup(floor->kept, key) : NULL;
    JSCValue *kept = text ? jsc_value_new_string(context, text) : NULL;
    webkit_script_message_reply_return_value(reply, kept ? kept : null);
    if (kept) g_object_unref(kept);
    g_free(key);
  } else if (strcmp(op, "push") == 0) {
    JSCValue *count = jsc_value_object_get_property(value, "count");
    int n = jsc_value_to_int32(count);
    g_object_unref(count);
    webkit_script_message_reply_return_value(reply, null);
    push_events(floor, n);
  } else if (strcmp(op, "drop") == 0) {
    webkit_script_message_reply_return_value(reply, null);
  } else {
    webkit_script_message_reply_return_value(reply, value);
  }
  g_object_unref(null);
  g_free(op);
  return TRUE;
}

static WebKitWebView *new_view(WebKitWebContext *context, WebKitUserContentManager *content, const char *url) {
  WebKitWebView *view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  /* The page's errors go to the benchmark's log of this program. */
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  webkit_web_view_load_uri(view, url);
  return view;
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    g_printerr("usage: %s <url> <certificate> [<url of the hidden view>]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[2], NULL);
  if (certificate) webkit_web_context_allow_tls_certificate_for_host(context, certificate, "localhost");

  Floor floor = {.view_count = 0, .kept = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer), &floor);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 900);
  floor.views[floor.view_count++] = new_view(context, content, argv[1]);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.views[0]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);

  if (argc == 4) {
    /* Never shown, as a tray window is until its icon is clicked. */
    GtkWidget *hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(hidden), 820, 780);
    floor.views[floor.view_count++] = new_view(context, content, argv[3]);
    gtk_container_add(GTK_CONTAINER(hidden), GTK_WIDGET(floor.views[1]));
  }
  gtk_main();
  return 0;
}

/* The floor of the desktop benchmark: the least a WebKitGTK program does to show the same
 * page. One 1500 x 900 window with a web view on the page; a script-message handler that
 * answers each message at once with the value it got.
 *
 *   floor <url> <certificate trusted for localhost>
 */
#include <webkit2/webkit2.h>

static gboolean answer(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                       gpointer data) {
  (void)manager;
  (void)data;
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    g_printerr("usage: %s <url> <certificate>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[2], NULL);
  if (certificate) webkit_web_context_allow_tls_certificate_for_host(context, certificate, "localhost");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer), NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 900);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

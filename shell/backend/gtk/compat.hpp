#pragma once
// The toolkit versions this backend builds against: every version check lives here. Both the
// shell and its web-process module include it, after their WebKit header.

// Script evaluation with a result callback, user messages with replies, typed arrays and weak
// values in the script API (checked where a WebKit header has been included).
#ifdef WEBKIT_CHECK_VERSION
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the shell's GTK backend needs WebKitGTK 2.40 or later"
#endif
#endif

// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray icon that X11 desktops still host.
#define SHELL_GTK_BEGIN_STATUS_ICON G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#define SHELL_GTK_END_STATUS_ICON G_GNUC_END_IGNORE_DEPRECATIONS

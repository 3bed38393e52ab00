// Accelerator texts as pages write them: modifiers and one key joined by "+", in any case:
// "CmdOrCtrl+Shift+N", "Ctrl+S", "Alt+F4", "F5", "Ctrl+Plus". On this desktop Cmd, Command,
// CmdOrCtrl and CommandOrControl mean Control, Super and Meta mean the Super key, Option the Alt key.

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/menu.hpp"

namespace shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

struct NamedKey {
  const char* name;    // as pages write it, lower case
  const char* keysym;  // the X keysym name
};
constexpr NamedKey kNamedKeys[] = {
    {"enter", "Return"},       {"return", "Return"},     {"escape", "Escape"},   {"esc", "Escape"},
    {"space", "space"},        {"tab", "Tab"},           {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},      {"home", "Home"},         {"end", "End"},         {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},             {"down", "Down"},       {"left", "Left"},
    {"right", "Right"},        {"arrowup", "Up"},        {"arrowdown", "Down"},  {"arrowleft", "Left"},
    {"arrowright", "Right"},   {"plus", "plus"},         {"minus", "minus"},     {"equal", "equal"},
    {"=", "equal"},            {"-", "minus"},           {",", "comma"},         {"comma", "comma"},
    {".", "period"},           {"period", "period"},     {"/", "slash"},         {";", "semicolon"},
    {"'", "apostrophe"},       {"[", "bracketleft"},     {"]", "bracketright"},  {"\\", "backslash"},
    {"`", "grave"},            {"printscreen", "Print"},
};

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "invalid accelerator \"" + std::string(text) + "\": ";
  if (text.empty() || text.size() > 64) return make_error(quoted + "expected modifiers and one key, such as \"Ctrl+S\"");
  Accelerator out;
  std::string_view rest = text;
  while (true) {
    const size_t plus = rest.find('+', 1);  // a lone "+" at the start is the key itself
    const std::string part = lower(rest.substr(0, plus));
    if (plus == std::string_view::npos) {
      // The key.
      if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
        out.key = part;
      } else if (part.size() >= 2 && part.size() <= 3 && part[0] == 'f' &&
                 std::all_of(part.begin() + 1, part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                 std::stoi(part.substr(1)) >= 1 && std::stoi(part.substr(1)) <= 24) {
        out.key = "F" + part.substr(1);
      } else if (part == "+") {
        out.key = "plus";
      } else {
        for (const NamedKey& k : kNamedKeys) {
          if (part == k.name) out.key = k.keysym;
        }
        if (out.key.empty()) return make_error(quoted + "unknown key \"" + std::string(rest) + "\"");
      }
      return out;
    }
    if (part == "ctrl" || part == "control" || part == "cmd" || part == "command" || part == "cmdorctrl" ||
        part == "commandorcontrol" || part == "cmdorcontrol" || part == "commandorctrl") {
      out.control = true;
    } else if (part == "shift") {
      out.shift = true;
    } else if (part == "alt" || part == "option" || part == "altgr") {
      out.alt = true;
    } else if (part == "super" || part == "meta" || part == "win") {
      out.super = true;
    } else {
      return make_error(quoted + "unknown modifier \"" + std::string(rest.substr(0, plus)) + "\"");
    }
    rest = rest.substr(plus + 1);
    if (rest.empty()) return make_error(quoted + "no key after the last \"+\"");
  }
}

const PredefinedItem* predefined_item(std::string_view name) {
  static constexpr PredefinedItem kItems[] = {
      {"Separator", PredefinedAction::Separator, "", ""},
      {"Copy", PredefinedAction::Copy, "Copy", "Ctrl+C"},
      {"Cut", PredefinedAction::Cut, "Cut", "Ctrl+X"},
      {"Paste", PredefinedAction::Paste, "Paste", "Ctrl+V"},
      {"SelectAll", PredefinedAction::SelectAll, "Select All", "Ctrl+A"},
      {"Undo", PredefinedAction::Undo, "Undo", "Ctrl+Z"},
      {"Redo", PredefinedAction::Redo, "Redo", "Ctrl+Shift+Z"},
      {"Minimize", PredefinedAction::Minimize, "Minimize", "Ctrl+M"},
      {"Maximize", PredefinedAction::Maximize, "Zoom", ""},
      {"Fullscreen", PredefinedAction::Fullscreen, "Full Screen", "F11"},
      {"Hide", PredefinedAction::Hide, "Hide", "Ctrl+H"},
      {"CloseWindow", PredefinedAction::CloseWindow, "Close Window", "Ctrl+W"},
      {"Quit", PredefinedAction::Quit, "Quit", "Ctrl+Q"},
      {"About", PredefinedAction::About, "About", ""},
      {"HideOthers", PredefinedAction::None, "Hide Others", ""},
      {"ShowAll", PredefinedAction::None, "Show All", ""},
      {"Services", PredefinedAction::None, "Services", ""},
      {"BringAllToFront", PredefinedAction::None, "Bring All to Front", ""},
  };
  for (const PredefinedItem& item : kItems) {
    if (name == item.name) return &item;
  }
  return nullptr;
}

}  // namespace shell

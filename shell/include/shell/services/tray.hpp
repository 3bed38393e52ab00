#pragma once
// The tray service ("tray"): menu-bar icons that pages make, beside the program's own.
//
// `new` puts an icon into the desktop's tray (the same StatusNotifierItem or XEmbed kind as the
// program's icon) and answers its resource id (kind "tray", see shell/resources.hpp): the icon
// belongs to the web view whose page made it and goes when that id is closed or the page goes
// away. The program's own icon is not the pages': no command finds, changes or removes it.
//
// Each click (any button, press and release), double click, and the pointer entering, moving
// over and leaving the icon reach the page that made it as the event "tray://event". A release
// of the right button, or of the left one when the icon says so, shows the icon's menu (a menu of
// the menu service) at the pointer.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "shell/service.hpp"

namespace shell {

class TrayService : public Service {
 public:
  static constexpr std::string_view kName = "tray";
  static constexpr std::string_view kEvent = "tray://event";
  // The largest icon a page may give, in pixels on each side.
  static constexpr uint32_t kMaxIconSide = 2048;

  TrayService();
  ~TrayService() override;
  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The payload of "tray://event" for `event` of the icon `id` that the page holds as `rid`:
// {id, rid, type: "Click" | "DoubleClick" | "Enter" | "Move" | "Leave", button?: "Left" |
// "Right" | "Middle", buttonState?: "Up" | "Down", position: {x, y}, rect: {position: {x, y},
// size: {width, height}}}, physical pixels. Clicks carry both button fields, double clicks the
// button alone.
nlohmann::json tray_event_payload(const TrayIconEvent& event, std::string_view id, uint32_t rid);

}  // namespace shell

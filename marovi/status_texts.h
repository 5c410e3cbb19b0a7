// The texts that the viewer shows. On screen they are the Chinese texts
// below, whatever the locale; `--lang en` installs the English translation
// (translations/marovi_en.ts) through Qt's translation machinery.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <QString>

class QTranslator;

namespace marovi {

enum class StatusText : uint8_t {
  ServiceNotStarted,   // "服务器未启动"
  LinkLost,            // "连接断开正在尝试重连....."
  NoDevice,            // "未检测到设备，请插入USB"
  DeviceRemoved,       // "设备已经成功移除"
  StopState,           // "设备正在停止状态"
  Stopped,             // "设备已停止"
  Paused,              // "设备已暂停"
  Initialising,        // "正在初始化设备....."
  OpenFailed,          // "设备打开失败"
  InfoNotInitialised,  // "设备信息未初始化"
  DataNotInitialised,  // "设备数据未初始化"
  NotSupported,        // "不支持该设备"
  DataUnstable,        // "设备数据不稳定"
  InitFailed,          // "设备初始化失败,请重新插入设备"
};

// The text as shown: translated when a translator for it is installed.
QString ShownText(StatusText text);
// The label in front of the serial number, "序列号：", likewise.
QString SerialLabel();

// Languages that --lang accepts: "zh" (the texts as they are) and "en".
bool IsKnownLanguage(std::string_view language);
// The translator for `language`, or null for "zh". Install it on the
// application before the window is shown.
std::unique_ptr<QTranslator> LoadTranslation(std::string_view language);

}  // namespace marovi

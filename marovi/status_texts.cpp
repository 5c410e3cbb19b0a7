#include "marovi/status_texts.h"

#include <QCoreApplication>
#include <QTranslator>

namespace marovi {
namespace {

// The context of every text in the translation files.
constexpr char kContext[] = "marovi";

// In the order of StatusText.
constexpr const char* kSourceTexts[] = {
    QT_TRANSLATE_NOOP("marovi", "服务器未启动"),
    QT_TRANSLATE_NOOP("marovi", "连接断开正在尝试重连....."),
    QT_TRANSLATE_NOOP("marovi", "未检测到设备，请插入USB"),
    QT_TRANSLATE_NOOP("marovi", "设备已经成功移除"),
    QT_TRANSLATE_NOOP("marovi", "设备正在停止状态"),
    QT_TRANSLATE_NOOP("marovi", "设备已停止"),
    QT_TRANSLATE_NOOP("marovi", "设备已暂停"),
    QT_TRANSLATE_NOOP("marovi", "正在初始化设备....."),
    QT_TRANSLATE_NOOP("marovi", "设备打开失败"),
    QT_TRANSLATE_NOOP("marovi", "设备信息未初始化"),
    QT_TRANSLATE_NOOP("marovi", "设备数据未初始化"),
    QT_TRANSLATE_NOOP("marovi", "不支持该设备"),
    QT_TRANSLATE_NOOP("marovi", "设备数据不稳定"),
    QT_TRANSLATE_NOOP("marovi", "设备初始化失败,请重新插入设备"),
};
static_assert(std::size(kSourceTexts) == static_cast<size_t>(StatusText::InitFailed) + 1);

constexpr const char* kSerialLabel = QT_TRANSLATE_NOOP("marovi", "序列号：");

}  // namespace

QString ShownText(StatusText text) {
  return QCoreApplication::translate(kContext, kSourceTexts[static_cast<size_t>(text)]);
}

QString SerialLabel() { return QCoreApplication::translate(kContext, kSerialLabel); }

bool IsKnownLanguage(std::string_view language) { return language == "zh" || language == "en"; }

std::unique_ptr<QTranslator> LoadTranslation(std::string_view language) {
  if (language != "en") return nullptr;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral(":/i18n/marovi_en.qm"))) return nullptr;
  return translator;
}

}  // namespace marovi

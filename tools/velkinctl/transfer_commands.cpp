// upload touch-system|scan-pattern, ssp (both with a progress bar fed by
// polling GetDeviceProcess from this thread while the command waits on
// another), and recording start|cancel|finish.
#include <velkin/velkin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "cli.h"
#include "connection.h"
#include "progress.h"
#include "text.h"

namespace velkinctl {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct TransferOptions {
  std::string kind;
  uint32_t id = 0;
  std::string file;
  std::string progress = "auto";
  std::string action;
};

// Runs `command` on a second thread; meanwhile polls the device's progress
// into the bar. Returns the command's result.
SdkResult WithProgress(SdkUser* h, uint32_t id, ProgressBar& bar, const std::function<SdkResult()>& command) {
  std::atomic<bool> done{false};
  SdkResult result = VELKIN_OK;
  std::thread worker([&] {
    result = command();
    done = true;
  });
  bar.Show(0);
  while (!done) {
    uint8_t process = 0;
    if (GetDeviceProcess(id, &process, h) == VELKIN_OK && !done) bar.Show(process);
    for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(kPollInterval / 10);
  }
  worker.join();
  if (result == VELKIN_OK) {
    uint8_t process = 0;
    if (GetDeviceProcess(id, &process, h) == VELKIN_OK) bar.Show(process);
  }
  bar.Finish();
  return result;
}

int Upload(const GlobalOptions& g, const TransferOptions& o) {
  std::ifstream in(o.file, std::ios::binary);
  if (!in) throw Failure{kExitFailed, o.file + ": cannot be read"};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw Failure{kExitFailed, o.file + ": cannot be read"};
  if (static_cast<uint64_t>(size) > VELKIN_MAX_UPLOAD_BYTES)
    throw Failure{kExitFailed, o.file + ": " + std::to_string(size) + " bytes is larger than the largest upload, " +
                                   std::to_string(VELKIN_MAX_UPLOAD_BYTES) + " bytes; nothing sent"};
  in.seekg(0);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
    throw Failure{kExitFailed, o.file + ": cannot be read"};

  Connection c(g);
  const bool touchSystem = o.kind == "touch-system";
  const char* name = touchSystem ? "SetDeviceTouchSystemFile" : "SetDeviceScanPatternFile";
  ProgressBar bar("upload", o.progress);
  const SdkResult r = WithProgress(c.Handle(), o.id, bar, [&] {
    const auto n = static_cast<uint32_t>(data.size());
    return touchSystem ? SetDeviceTouchSystemFile(o.id, data.data(), n, c.Handle())
                       : SetDeviceScanPatternFile(o.id, data.data(), n, c.Handle());
  });
  Check(r, std::string(name) + " for device " + std::to_string(o.id));
  std::printf("device %u: %s file uploaded (%zu bytes)\n", o.id, o.kind.c_str(), data.size());
  return kExitOk;
}

int Ssp(const GlobalOptions& g, const TransferOptions& o) {
  Connection c(g);
  ProgressBar bar("ssp", o.progress);
  const SdkResult r = WithProgress(c.Handle(), o.id, bar, [&] { return InitDeviceSSP(o.id, c.Handle()); });
  Check(r, "InitDeviceSSP for device " + std::to_string(o.id));
  std::printf("device %u: SSP initialisation done\n", o.id);
  return kExitOk;
}

int Recording(const GlobalOptions& g, const TransferOptions& o) {
  Connection c(g);
  const std::string dev = " for device " + std::to_string(o.id);
  if (o.action == "start") {
    Check(StartTouchDeviceRecord(o.id, c.Handle()), "StartTouchDeviceRecord" + dev);
    std::printf("device %u: recording started\n", o.id);
  } else if (o.action == "cancel") {
    Check(CancelTouchDeviceRecord(o.id, c.Handle()), "CancelTouchDeviceRecord" + dev);
    std::printf("device %u: recording cancelled\n", o.id);
  } else {
    uint16_t text[255] = {};
    Check(FinishTouchDeviceRecord(o.id, text, c.Handle()), "FinishTouchDeviceRecord" + dev);
    std::printf("%s\n", Utf16ToUtf8(text, 255).c_str());
  }
  return kExitOk;
}

void AddProgressOption(CLI::App* sub, TransferOptions& o) {
  sub->add_option("--progress", o.progress, "progress bar on stderr: auto (only on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

}  // namespace

void AddTransferCommands(CLI::App& app, Context& context) {
  auto o = std::make_shared<TransferOptions>();
  GlobalOptions& g = context.global;

  CLI::App* upload = app.add_subcommand("upload", "upload a touch-system or scan-pattern file to a device");
  upload->add_option("KIND", o->kind, "touch-system or scan-pattern")
      ->required()
      ->check(CLI::IsMember({"touch-system", "scan-pattern"}));
  upload->add_option("ID", o->id, "device id")->required();
  upload->add_option("FILE", o->file, "the file to upload")->required();
  AddProgressOption(upload, *o);
  upload->callback([&context, &g, o] { context.run = [&g, o] { return Upload(g, *o); }; });

  CLI::App* ssp = app.add_subcommand("ssp", "run the device's SSP initialisation");
  ssp->add_option("ID", o->id, "device id")->required();
  AddProgressOption(ssp, *o);
  ssp->callback([&context, &g, o] { context.run = [&g, o] { return Ssp(g, *o); }; });

  CLI::App* recording = app.add_subcommand("recording", "start, cancel or finish a device's recording");
  recording->add_option("ACTION", o->action, "start, cancel or finish (prints the returned text)")
      ->required()
      ->check(CLI::IsMember({"start", "cancel", "finish"}));
  recording->add_option("ID", o->id, "device id")->required();
  recording->callback([&context, &g, o] { context.run = [&g, o] { return Recording(g, *o); }; });
}

}  // namespace velkinctl

/* touch_app: lists the touch service's devices. Usage: touch_app [PORT] */
#ifdef _WIN32
#include <windows.h>
static void SleepTenthOfASecond(void) { Sleep(100); }
#else
#define _POSIX_C_SOURCE 200809L
#include <time.h>
static void SleepTenthOfASecond(void) {
  const struct timespec tenth = {0, 100000000};
  nanosleep(&tenth, NULL);
}
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <velkin/velkin.h>

int main(int argc, char** argv) {
  /* The header this program was built with must match the library it loaded. */
  if (GetLibraryVersion() >> 16 != VELKIN_VERSION_MAJOR) {
    fprintf(stderr, "libvelkin %u.x loaded, built for %d.x\n", (unsigned)(GetLibraryVersion() >> 16),
            VELKIN_VERSION_MAJOR);
    return 1;
  }
  printf("library %06x, header %06x\n", (unsigned)GetLibraryVersion(), (unsigned)VELKIN_VERSION);

  /* 127.0.0.1 in network byte order: the address's bytes in memory order. */
  const unsigned char loopback[4] = {127, 0, 0, 1};
  uint32_t address;
  memcpy(&address, loopback, sizeof address);
  const int port = argc > 1 ? atoi(argv[1]) : 7550;
  SdkUser* session = NULL;
  SdkResult rc = InitSdkUser(address, port, NULL, &session);
  if (rc != VELKIN_OK) {
    fprintf(stderr, "InitSdkUser: %s\n", GetResultText(rc));
    return 1;
  }
  /* The link comes up by itself; wait for it up to 30 s. */
  ServiceInfo info;
  for (int i = 0; i < 300 && GetServiceInfo(&info, session) == VELKIN_NOT_CONNECTED; ++i) SleepTenthOfASecond();
  static DeviceInfo devices[32];
  int32_t count = 32;
  rc = GetDeviceList(devices, &count, session);
  if (rc == VELKIN_OK) {
    printf("%d devices\n", (int)count);
    for (int i = 0; i < count; ++i) printf("device %u\n", (unsigned)devices[i].deviceId);
  } else {
    fprintf(stderr, "GetDeviceList: %s\n", GetResultText(rc));
  }
  FreeSdkUser(&session);
  return rc == VELKIN_OK ? 0 : 1;
}

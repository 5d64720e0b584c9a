#pragma once
// Everything the program needs of the operating system, handed to the Host and to each
// subsystem's entry point as one value. Nothing reaches the platform through a global:
// app/main builds the Linux backends, tests build the simulated ones and script them.

#include "common/clock.h"
#include "platform/com.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/keep_awake.h"
#include "platform/launcher.h"
#include "platform/media_session.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/secrets.h"
#include "platform/sound_devices.h"
#include "platform/system_info.h"

namespace lvx {

struct Platform {
  Clock& clock;
  Environment& env;
  Folders& folders;
  RandomSource& random;
  SecretStore& secrets;
  Launcher& launcher;
  SystemInfo& system;
  MediaSessions& media;
  Processes& processes;
  Desktop& desktop;
  ComThreads& com;
  SoundDevices& sound;
  KeepAwake& awake;
};

}  // namespace lvx

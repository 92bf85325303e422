// The one header through which the module reaches the operating system: the real Windows and Winsock 1.1
// headers on Windows, our POSIX stand-ins for the same calls elsewhere.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock.h>
#define VELUNOR_EXPORT __declspec(dllexport)
#define VELUNOR_IMPORT __declspec(dllimport)
#define VELUNOR_PLATFORM_WINDOWS 1
#else
#include "posix/WinApi.h"
#define VELUNOR_EXPORT __attribute__((visibility("default")))
#define VELUNOR_IMPORT __attribute__((visibility("default")))
#define VELUNOR_PLATFORM_WINDOWS 0
#endif

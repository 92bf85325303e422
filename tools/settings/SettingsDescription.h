// What the module will find in its settings, read the way it reads them: the values it takes, and for a
// person where they come from and what is wrong with them.
#pragma once

#include <cstdint>
#include <string>

// The port that the module will read, or its default.
uint32_t ReadModulePort();
// The address text that the module will read (up to its first zero byte, at most its buffer's size), or
// its default.
std::string ReadModuleAddress();

// How the module's settings stand, beside the description.
enum class ESettingsState {
    kDefaults,    // nothing stored (no settings file named, or no key in the registry): the defaults
    kTaken,       // the key is there and the module takes its values (a person may still read about them)
    kPartlyTaken, // the key is there, but a value is too long or of another type, or lines were skipped
    kUnusable     // settings were named but cannot be used (a file that cannot be read, holds no key, a key
                  // that cannot be opened): the defaults
};

// For a person, one line: where the module's settings come from and what it finds there. On Linux
// "settings file /x/y.reg: not found: defaults (Address=..., Port=...)", "...: is a directory:
// ...", "...: not REGEDIT4 (line 1): ...", "...: key found, Address=10.0.0.2, Port=3200", "no
// VELUNOR_REGISTRY set: defaults (...)"; on Windows the same for the registry key. eState says how they
// stand, for a program that decides on it.
std::string DescribeModuleSettings(ESettingsState& eState);
std::string DescribeModuleSettings();

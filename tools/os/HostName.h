// Finds the IPv4 address of a host name or a dotted address, for the tools that send.
#pragma once

#include <cstdint>
#include <string>

// The address in network byte order, as sockaddr_in holds it. False, with a message, when the name is
// unknown or has no IPv4 address.
bool ResolveIPv4(const std::string& strHost, uint32_t& dwAddress, std::string& strError);

// A sockets layer for the tests, linked in place of the platform's. Each test sets what
// the layer is to answer and reads back what it was asked.
//
// Like the real layer, it hands out storage of its own; unlike the real one, it scribbles
// over that storage when it stops, so a caller that copies too late sees garbage.
#ifndef TRELVAN_TESTS_FAKE_SOCKETS_H_
#define TRELVAN_TESTS_FAKE_SOCKETS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lookup/sockets.h"

namespace trelvan::fake {

struct Sockets {
  // What the layer answers.
  int startup_result = 0;
  int last_error = 0;
  std::uint32_t parsed_address = sockets::kNoAddress;
  bool has_entry = true;
  // The host entry it answers with, as the platform's name service would hand it over;
  // the lookups read it through sockets::ReadHostEntry, as they read the real one.
  bool has_official_name = true;
  std::string official_name = "host.example";
  int address_family = sockets::kAddressFamilyInet;
  int address_length = 4;
  std::vector<unsigned char> addresses = {192, 0, 2, 7};  // address_length bytes each
  // Raised from the lookup calls instead of answering: something other than a failure code.
  bool throw_out_of_memory = false;

  // What it was asked, in order: "Startup", "Cleanup", "GetHostByName", ...
  std::vector<std::string> calls;
  std::string asked_name;
  std::string parsed_text;
  std::vector<unsigned char> asked_address;
  int asked_family = -1;
};

// Puts the layer back to its defaults and returns it for the test to set up.
Sockets& ResetSockets();

}  // namespace trelvan::fake

#endif  // TRELVAN_TESTS_FAKE_SOCKETS_H_

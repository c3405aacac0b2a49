// The probe's entry points as a name-service module (tests/e2e/nss_probe.cpp), which the
// interposer calls too.
#ifndef TRELVAN_TESTS_E2E_PROBE_MODULE_H_
#define TRELVAN_TESTS_E2E_PROBE_MODULE_H_

#include <netdb.h>
#include <nss.h>

#include <cstddef>

#include "tests/nss_host_entry.h"

extern "C" __attribute__((visibility("default"))) nss_status _nss_trelvanprobe_gethostbyname2_r(
    const char* name, int family, hostent* result, char* buffer, std::size_t length, int* errnop,
    int* h_errnop);
extern "C" __attribute__((visibility("default"))) nss_status _nss_trelvanprobe_gethostbyname_r(
    const char* name, hostent* result, char* buffer, std::size_t length, int* errnop,
    int* h_errnop);

#endif  // TRELVAN_TESTS_E2E_PROBE_MODULE_H_

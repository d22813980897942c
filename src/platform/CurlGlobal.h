#pragma once
// libcurl's process-wide set-up (curl_global_init) is not thread-safe and must run once, before
// the first handle. Every user of libcurl calls this first; the first call does the work.
void InitCurlOnce();

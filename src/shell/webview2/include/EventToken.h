#pragma once
// WebView2.h includes <EventToken.h>; mingw-w64 ships the same header as <eventtoken.h>, and
// the build machine's file system tells the two names apart.
#include <eventtoken.h>

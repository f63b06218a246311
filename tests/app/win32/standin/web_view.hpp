#pragma once
// The objects WebView2 hands the program: the environment, the controller with its child
// window, the web view, its settings, the resource request and response, the event arguments.
// Each emulates over the page host what the program calls; everything else is its stub's.
#include <windows.h>

#include <WebView2.h>

#include "standin/com_object.hpp"

namespace standin {

// The environment, its host connection made; the one the creation handler is given.
Ref<ICoreWebView2Environment> make_environment();

}  // namespace standin

#pragma once
// Marks the classes the library exports to hosts that link against them. Everything else is hidden.
#if defined(_WIN32)
#  if defined(KVEDEVICE_BUILDING)
#    define KVE_EXPORT __declspec(dllexport)
#  elif defined(KVEDEVICE_STATIC)
#    define KVE_EXPORT
#  else
#    define KVE_EXPORT __declspec(dllimport)
#  endif
#else
#  define KVE_EXPORT __attribute__((visibility("default")))
#endif

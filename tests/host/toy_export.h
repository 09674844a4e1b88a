/* How the small test libraries give their entry the name `main` without
 * being a program's main: an assembler label carrying the target's C symbol
 * prefix (an underscore on 32-bit Windows). A DLL exports it through
 * toy.def, as the module itself does. */
#pragma once

#if defined(_WIN32)
#define TOY_EXPORT
#else
#define TOY_EXPORT __attribute__((visibility("default")))
#endif
#define TOY_STRINGIFY_(x) #x
#define TOY_STRINGIFY(x) TOY_STRINGIFY_(x)
#define TOY_MAIN_LABEL TOY_STRINGIFY(__USER_LABEL_PREFIX__) "main"

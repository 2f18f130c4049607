#pragma once

// libisofs's header uses these types without including their headers.
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// We read the image from the library's burn source ourselves, without libburn.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs.h>

// The Tcl/Tk layer in one include.
#pragma once

#include "tk/defaults.h"
#include "tk/interp.h"
#include "tk/modal.h"
#include "tk/obj.h"
#include "tk/photo.h"
#include "tk/var.h"
#include "tk/wheel.h"
#include "tk/widget.h"

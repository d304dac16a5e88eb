#pragma once
// Everything a unit needs to trace and to assert.
#include "trace/Dump.h"
#include "trace/Logger.h"
#include "trace/SmTraceState.h"
#include "trace/TraceBuffer.h"

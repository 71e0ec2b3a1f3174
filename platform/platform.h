// What the engine uses of the host system and the host application's
// threads, as small stand-ins of our own: worker threads, the tick clock,
// CoreFoundation strings, URLs and bundles, Carbon alerts, controls and
// system information, and the opening of documents and URLs.
#pragma once

#include "platform/threads.h"
#include "platform/clock.h"
#include "platform/corefoundation.h"
#include "platform/carbon.h"
#include "platform/launchservices.h"

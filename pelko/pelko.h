// Every routine group of pelko.
#pragma once
#include "front/globals.h"
#include "front/front.h"
#include "archive/input.h"
#include "archive/scan.h"
#include "archive/headers.h"
#include "archive/match.h"
#include "extract/extract.h"
#include "decompress/decompress.h"
#include "listing/listing.h"
#include "host/files.h"
#include "host/aros.h"
#include "host/timelib.h"

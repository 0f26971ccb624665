// The run's files: the input file, the listing file and the console, with the
// free-format reader of the input.
#pragma once

#include "io/console.h"
#include "io/free_format.h"
#include "io/input_file.h"
#include "io/listing_file.h"
#include "io/record_writer.h"

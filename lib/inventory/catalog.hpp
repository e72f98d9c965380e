// catalog.hpp - the catalog of a file for the layers above the C API.
#pragma once

#include <string>

#include "inventory.h"

namespace resp {

// Every channel epoch of the file at path, as response_catalog gives it
// (released with response_catalog_free); fails as it does.
ResponseCatalog *file_catalog(const std::string &path);

} // namespace resp

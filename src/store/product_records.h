// ProductRecord: a product row as the front end reads it, in two forms.
//
// The stored form carries the image value as kept in the row (or the
// built-in picture for a product without one); the public form replaces an
// image data URL by the product's image route with its version, so that
// lists stay small however large the pictures are.
#pragma once

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/row_reader.h"

namespace kv {

// ProductRecord from a whole products row. `categories` gives `category`
// (null when the category is not among them).
Result<nlohmann::json> product_row_to_json(const sql::Row& row, const RecordIndex& categories,
                                           bool public_form);

// Single-row reads of a whole products row with a statement the caller
// prepared: the record, no row, the parameter-count error or the mapper's
// error.
Result<nlohmann::json> query_product_raw(sql::Statement& st, const Params& params,
                                         const RecordIndex& categories);
Result<nlohmann::json> query_product_public(sql::Statement& st, const Params& params,
                                            const RecordIndex& categories);

}  // namespace kv

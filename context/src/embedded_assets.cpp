/*
 * Wraps the asset data compiled into the program as an owned asset source.
 */
#include "context/application_context.hpp"
#include "context/asset_table.hpp"

namespace context {

std::unique_ptr<AssetSource> embedded_assets() { return std::make_unique<CompiledAssetTable>(embedded_asset_data()); }

}  // namespace context

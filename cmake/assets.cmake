# Embedded page assets: filled in with the desktop layer.
set(CORVL_ASSET_SOURCES "")

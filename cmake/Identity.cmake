# Plug-in identity, kept in one place. Changing a code or the LV2 URI makes hosts treat
# the plug-in as a different product, so these never change once released.
set(TAVLO_COMPANY_NAME "Tavlo Audio")
set(TAVLO_BUNDLE_ID "com.tavloaudio.tavlo")
set(TAVLO_MANUFACTURER_CODE "Tvla")
set(TAVLO_PLUGIN_CODE "Tvlo")
set(TAVLO_AU_EXPORT_PREFIX "TAVLOAU")
set(TAVLO_LV2_URI "https://tavlo.example/plugins/tavlo")

# Origin of the plug-in's web site and announcement service (https, no trailing slash).
set(TAVLO_WEB_ORIGIN "https://tavlo.example" CACHE STRING "Origin of the web site and announcement service")

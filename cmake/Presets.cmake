# Factory presets. Resources/presets.json holds them all; from it
#  - the render tool and the tests get the data compiled in (tavlo_render_core),
#  - tavlo-presets writes the VST 3 preset files into the build folder and the LV2 presets
#    into the LV2 bundle (factory-presets.ttl, and entries at the end of manifest.ttl),
#  - `cmake --install` puts the VST 3 files where hosts look for them:
#    share/vst3/presets/<vendor>/TAVLO below the prefix (the Debian package too).
# Nothing of this goes into the plug-in binaries.
set(TAVLO_PRESET_DATA "${CMAKE_SOURCE_DIR}/Resources/presets.json")
set(TAVLO_VST3_PRESET_DIR "${CMAKE_BINARY_DIR}/presets/vst3")
set(TAVLO_VST3_PRESET_INSTALL_DIR "share/vst3/presets/${TAVLO_COMPANY_NAME}/TAVLO")

# The data as a string in the render tool; a change to the file configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVLO_PRESET_DATA}")
file(READ "${TAVLO_PRESET_DATA}" TAVLO_PRESET_JSON)
string(FIND "${TAVLO_PRESET_JSON}" ")tavlo_presets\"" TAVLO_PRESET_DELIMITER_AT)
if(NOT TAVLO_PRESET_DELIMITER_AT EQUAL -1)
    message(FATAL_ERROR "${TAVLO_PRESET_DATA} may not contain the text )tavlo_presets\"")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/FactoryPresetData.cpp"
     CONTENT "// Generated from Resources/presets.json by cmake/Presets.cmake.\n#include \"FactoryPresets.h\"\n\nconst char* tavlo::factoryPresetData()\n{\n    return R\"tavlo_presets(@TAVLO_PRESET_JSON@)tavlo_presets\";\n}\n"
     @ONLY)
target_sources(tavlo_render_core PRIVATE "${CMAKE_BINARY_DIR}/generated/FactoryPresetData.cpp")

add_executable(tavlo-presets "${CMAKE_SOURCE_DIR}/tools/tavlo-presets/Main.cpp")
target_link_libraries(tavlo-presets PRIVATE tavlo_render_core)
target_compile_options(tavlo-presets PRIVATE ${TAVLO_WARNING_FLAGS})

if(TARGET TAVLO_LV2 AND TARGET TAVLO_VST3)
    set(TAVLO_LV2_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:TAVLO_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
    set(TAVLO_PRESETS_STAMP "${CMAKE_BINARY_DIR}/presets/presets.stamp")

    # Runs again whenever the data, the generator or the LV2 binary changes: the framework
    # writes a new manifest.ttl each time it links the LV2 plug-in.
    add_custom_command(OUTPUT "${TAVLO_PRESETS_STAMP}"
        COMMAND tavlo-presets "${TAVLO_PRESET_DATA}" "${TAVLO_VST3_PRESET_DIR}" "${TAVLO_LV2_BUNDLE}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${TAVLO_PRESETS_STAMP}"
        DEPENDS "${TAVLO_PRESET_DATA}" tavlo-presets TAVLO_LV2
        COMMENT "Writing the factory presets"
        VERBATIM)
    add_custom_target(TAVLO_Presets ALL DEPENDS "${TAVLO_PRESETS_STAMP}")

    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        install(DIRECTORY "${TAVLO_VST3_PRESET_DIR}/" DESTINATION "${TAVLO_VST3_PRESET_INSTALL_DIR}"
                FILES_MATCHING PATTERN "*.vstpreset")
    endif()
endif()

# Stand-ins for the closed device libraries, loaded at run time by the client
# from the application folder under the libraries' own names.
set(_emu_src ${CMAKE_CURRENT_LIST_DIR}/usbinterface_emulator.cpp
             ${CMAKE_CURRENT_LIST_DIR}/emulator_state.cpp
             ${CMAKE_CURRENT_LIST_DIR}/emulator_state.h
             ${CMAKE_CURRENT_LIST_DIR}/emulator_exports.h)

function(oxa_emulator_library target output_dir)
  cmake_parse_arguments(E "" "" "OMIT" ${ARGN})
  add_library(${target} SHARED ${_emu_src})
  oxa_warnings(${target})
  target_link_libraries(${target} PRIVATE Qt5::Core)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME UsbInterface
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC OFF)
  # Each library keeps its own state even when several variants share a process.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  foreach(e ${E_OMIT})
    target_compile_definitions(${target} PRIVATE OXA_EMU_OMIT_${e})
  endforeach()
endfunction()

oxa_emulator_library(emu_usbinterface ${OXA_APP_DIR})

add_library(emu_dirdll SHARED ${CMAKE_CURRENT_LIST_DIR}/dirdll_emulator.cpp)
oxa_warnings(emu_dirdll)
set_target_properties(emu_dirdll PROPERTIES OUTPUT_NAME 7402DirDll
  LIBRARY_OUTPUT_DIRECTORY ${OXA_APP_DIR} CXX_VISIBILITY_PRESET hidden AUTOMOC OFF)

# Variants that lack some exports, each in a folder of its own, for the tests of
# the binding's missing-export paths. "nolibrary" stays empty.
set(OXA_EMULATOR_VARIANTS_DIR ${CMAKE_BINARY_DIR}/emulator-variants CACHE INTERNAL "")
file(MAKE_DIRECTORY ${OXA_EMULATOR_VARIANTS_DIR}/nolibrary)
oxa_emulator_library(emu_variant_nolist ${OXA_EMULATOR_VARIANTS_DIR}/nolist OMIT dcDevices)
oxa_emulator_library(emu_variant_noreads ${OXA_EMULATOR_VARIANTS_DIR}/noreads
  OMIT dcReadProperty dcReadAddress)
oxa_emulator_library(emu_variant_nowrites ${OXA_EMULATOR_VARIANTS_DIR}/nowrites
  OMIT dcWriteProperty dcWriteAddress dcNotifyRGBDevice WriteRom)
oxa_emulator_library(emu_variant_noreset ${OXA_EMULATOR_VARIANTS_DIR}/noreset OMIT Reset)
oxa_emulator_library(emu_variant_noboot ${OXA_EMULATOR_VARIANTS_DIR}/noboot
  OMIT BootLoader DeviceExist)
oxa_emulator_library(emu_variant_noflash ${OXA_EMULATOR_VARIANTS_DIR}/noflash
  OMIT EraseRom CheckRom dcUpdateVersion)

add_custom_target(oxa_emulator DEPENDS emu_usbinterface emu_dirdll
  emu_variant_nolist emu_variant_noreads emu_variant_nowrites emu_variant_noreset
  emu_variant_noboot emu_variant_noflash)

# tavikencoder's tests and benchmark. The tests are in tavik_tests
# (video_encoder_test.cpp); they read the files back through FFmpeg's
# decoders and libswscale.
target_link_libraries(tavik_tests PRIVATE tavik_video)
if(FFMPEG_FOUND)
  target_compile_definitions(tavik_tests PRIVATE TAVIK_HAVE_FFMPEG)
endif()

# Conversion speed against real time (x2 H.264): prints it, asserts nothing.
get_filename_component(tavik_video_roms ${CMAKE_SOURCE_DIR}/../shared/roms ABSOLUTE)
add_executable(video_bench ${CMAKE_CURRENT_LIST_DIR}/bench/video_bench.cpp)
target_include_directories(video_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(video_bench PRIVATE tavik_video tavik_runner)
add_dependencies(video_bench fixtures)
target_compile_definitions(video_bench PRIVATE
  TAVIK_FIXTURES_DIR="${CMAKE_BINARY_DIR}/tests/fixtures"
  TAVIK_ROMS_DIR="${tavik_video_roms}")
add_test(NAME bench.video COMMAND video_bench)
set_tests_properties(bench.video PROPERTIES LABELS bench)

# The dialog (Tools > tavikencoder) on the offscreen platform.
if(TAVIK_GUI)
  add_executable(tavikemu_encoder_dialog_test ${CMAKE_CURRENT_LIST_DIR}/gui/encoder_dialog_test.cpp)
  set_target_properties(tavikemu_encoder_dialog_test PROPERTIES AUTOMOC ON)
  target_include_directories(tavikemu_encoder_dialog_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(tavikemu_encoder_dialog_test PRIVATE tavikemu_ui tavik_runner Qt6::Test)
  target_compile_definitions(tavikemu_encoder_dialog_test PRIVATE
    TAVIK_FIXTURES_DIR="${CMAKE_BINARY_DIR}/tests/fixtures")
  add_dependencies(tavikemu_encoder_dialog_test fixtures)
  add_test(NAME gui.encoder_dialog COMMAND tavikemu_encoder_dialog_test)
  set_tests_properties(gui.encoder_dialog PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVIK_AUDIO=clock" TIMEOUT 300 LABELS gui)
endif()

# OpenCV as a bench peer (libopencv-imgproc-dev): only the core and image-processing libraries
# are needed, so they are found directly. KESH_OPENCV_FOUND tells whether they are there;
# kesh_bench_link_opencv(target) adds their headers and libraries.
find_path(KESH_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(KESH_OPENCV_CORE opencv_core)
find_library(KESH_OPENCV_IMGPROC opencv_imgproc)
if(KESH_OPENCV_INCLUDE AND KESH_OPENCV_CORE AND KESH_OPENCV_IMGPROC)
  set(KESH_OPENCV_FOUND TRUE)
else()
  set(KESH_OPENCV_FOUND FALSE)
endif()
function(kesh_bench_link_opencv target)
  target_include_directories(${target} SYSTEM PRIVATE ${KESH_OPENCV_INCLUDE})
  target_link_libraries(${target} PRIVATE ${KESH_OPENCV_IMGPROC} ${KESH_OPENCV_CORE})
endfunction()

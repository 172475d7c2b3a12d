/*
 * Derives the letterbox rectangle from the surface's own size and orientation fields.
 */
#include "video/present/video_surface.h"

namespace quorix::video {

void VideoSurface::ComputeViewport(std::int32_t* display_width, std::int32_t* display_height) {
  // Stored even when both outputs are null; it goes stale once any of these inputs changes.
  viewport =
      ComputeLetterbox(picture_width, picture_height, window_width, window_height, orientation);
  if (display_width != nullptr) *display_width = viewport.width;
  if (display_height != nullptr) *display_height = viewport.height;
}

}  // namespace quorix::video

// Shared inside the video plug-in.
#ifndef LUMO_VIDEO_INTERNAL_H
#define LUMO_VIDEO_INTERNAL_H 1

// Tells every user of the display that the active mode ends now; a user
// may remove itself from the list while being told.
void lumo_video_tell_leaving(void);

#endif

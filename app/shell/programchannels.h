#pragma once

// Fills programChannelMakers() with the real channels: OSS (upload/oss) and
// WCS (upload/wcs). Called once when the upload page is made for the main
// window.
void installProgramChannels();

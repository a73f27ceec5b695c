/* The installed stb_vorbis decoder's implementation, compiled once for OggReader. */
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include PLINTH_STB_VORBIS_H

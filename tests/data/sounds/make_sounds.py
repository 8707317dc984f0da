#!/usr/bin/python3
"""Writes the small sound fixtures of the services tests with Python's own wave module.

The sample values follow formulas that the tests compute again on their side:
  tone_s16_stereo_8k.wav  8000 Hz, 2 channels, 16-bit; frame i: left = ((37 i) mod 2001 - 1000) * 16,
                          right = -left; 200 frames
  ramp_u8_mono_11k.wav    11025 Hz, 1 channel, 8-bit unsigned; frame i: byte (5 i) mod 256; 100 frames
  nine_channels.wav       8000 Hz, 9 channels, 16-bit, 4 frames of zeros (more channels than we play)
  not_a_sound.wav         plain text under a sound file's name
"""
import os
import struct
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, rate, channels, width, frames):
    with wave.open(os.path.join(HERE, name), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)


def main():
    tone = bytearray()
    for i in range(200):
        left = ((37 * i) % 2001 - 1000) * 16
        tone += struct.pack("<hh", left, -left)
    write("tone_s16_stereo_8k.wav", 8000, 2, 2, bytes(tone))
    write("ramp_u8_mono_11k.wav", 11025, 1, 1, bytes((5 * i) % 256 for i in range(100)))
    write("nine_channels.wav", 8000, 9, 2, bytes(9 * 2 * 4))
    with open(os.path.join(HERE, "not_a_sound.wav"), "wb") as f:
        f.write(b"This is not a sound file, only text under a .wav name.\n")


if __name__ == "__main__":
    main()

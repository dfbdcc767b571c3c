#pragma once
int mp3towav_main(int argc, char **argv);

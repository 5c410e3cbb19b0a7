cc -std=c11 -Wall -Werror main.c $(pkg-config --cflags --libs velkin) -o touch_app

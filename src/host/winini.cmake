# cmake -DIN=template -DOUT=zebhost.ini -P winini.cmake: the template as a
# Windows installation ships it, naming its own example file, with CR LF.
file(READ ${IN} ini)
string(REPLACE "%1" "share\\zeb00400\\PARAMETROSQEL.example.json" ini "${ini}")
string(REPLACE "\n" "\r\n" ini "${ini}")
file(WRITE ${OUT} "${ini}")

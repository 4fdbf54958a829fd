#!/usr/bin/python3
"""What a GIS engineer would script instead: read the KML document as a tree,
move every tuple of every coordinates element, and write the tree back.

    bench/peer-etree.py [--lxml] DLON DLAT INPUT OUTPUT

With --lxml the tree is lxml's; without, the standard library's ElementTree.
Either rewrites the whole document (declarations, prefixes and spacing as the
library writes them), so it is a peer for speed, not for the bytes.
"""
import sys

args = sys.argv[1:]
use_lxml = args[:1] == ["--lxml"]
if use_lxml:
    from lxml import etree as tree
    args = args[1:]
else:
    import xml.etree.ElementTree as tree

dlon, dlat = float(args[0]), float(args[1])
source, target = args[2], args[3]


def moved(text):
    tuples = []
    for item in text.split():
        fields = item.split(",")
        fields[0] = repr(float(fields[0]) + dlon)
        fields[1] = repr(float(fields[1]) + dlat)
        tuples.append(",".join(fields))
    return " ".join(tuples)


if not use_lxml:
    tree.register_namespace("", "http://www.opengis.net/kml/2.2")
document = tree.parse(source)
for element in document.iter("{http://www.opengis.net/kml/2.2}coordinates"):
    if element.text and element.text.strip():
        element.text = moved(element.text)
document.write(target, encoding="UTF-8", xml_declaration=True)

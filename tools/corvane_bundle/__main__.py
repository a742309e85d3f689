import sys

from corvane_bundle.cli import main

sys.exit(main(sys.argv[1:]))

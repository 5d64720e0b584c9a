# The first sound and the silent gaps in raw float stereo recordings at 44.1 kHz.
import struct, sys
for f in sys.argv[1:]:
    d = open(f,'rb').read(); n = len(d)//8
    x = struct.unpack('<%df' % (2*n), d[:8*n])
    first = next((i for i in range(n) if abs(x[2*i]) > 0.01), None)
    # gaps: runs of >= 100 frames of near-silence after the onset
    gaps = []; run = 0
    if first is not None:
        for i in range(first, n):
            if abs(x[2*i]) < 1e-4 and abs(x[2*i+1]) < 1e-4: run += 1
            else:
                if run >= 200: gaps.append((round((i-run)/44100,3), run))
                run = 0
    print(f.split('/')[-1], 'frames', n, 'onset s', None if first is None else round(first/44100,3), 'gaps', gaps[:5])

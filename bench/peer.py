# The same dialogue in Python, for comparison.
import math
import sys


def read_number(prompt):
    value = int(input(prompt).split()[0])
    if not -32768 <= value <= 32767:
        sys.exit(201)
    return value


a = read_number("Cho biet so a: ")
b = read_number("Cho biet so b: ")
divisor = math.gcd(a, b)
print("Uoc so chung lon nhat of a va b la:", divisor)
if divisor == 0:
    sys.exit(200)
print(f"Boi so chung nho nhat of {a} va {b}")
print(" la:", abs(a * b) // divisor)
try:
    input()
except EOFError:
    pass

package Response::Correct::Command;

# respeval --remove-response: the options checked, the library's correction
# of a whole miniSEED file, and the plot of each segment before and after.

use strict;
use warnings;

use Response::Correct;

our $VERSION = '5.3';

my %QUANTITY = (dis => 'displacement', vel => 'velocity', acc => 'acceleration');
my %SI = (displacement => 'm', velocity => 'm/s', acceleration => 'm/s²', pressure => 'Pa', strain => 'strain');

# run(\%OPTIONS, \@ARGS, %TOOLS): TOOLS are respeval's usage_error, fail,
# plot_check and run_gnuplot.
sub run {
    my ($o, $args, %t) = @_;
    my $data = $o->{'remove-response'};
    $t{usage_error}->('--remove-response takes its responses with --response, not as arguments') if @$args;
    my @responses = @{ $o->{response} // [] };
    $t{usage_error}->('--remove-response needs at least one --response FILE[#SELECTOR]') unless @responses;
    $t{usage_error}->('--remove-response needs --output FILE') unless defined $o->{output};
    my %opt = (taper => $o->{taper} // 0.05, progress => -t STDERR ? 1 : 0);
    if (defined $o->{units}) {
        $opt{units} = $QUANTITY{ lc $o->{units} } // lc $o->{units};
        $t{usage_error}->("--units must be dis, vel, acc or pa for --remove-response, not '$o->{units}'")
            unless $opt{units} =~ /\A(?:displacement|velocity|acceleration|pa|pressure)\z/;
    }
    if (defined $o->{'pre-filt'}) {
        my @f = split /,/, $o->{'pre-filt'};
        $t{usage_error}->("--pre-filt takes four frequencies F1,F2,F3,F4 (Hz), not '$o->{'pre-filt'}'")
            unless @f == 4 && !grep { !/\A[0-9.eE+-]+\z/ } @f;
        $opt{prefilter} = \@f;
    }
    if (defined $o->{'water-level'}) {
        my $w = $o->{'water-level'};
        $t{usage_error}->("--water-level takes a level in dB or 'none', not '$w'")
            unless $w eq 'none' || $w =~ /\A[0-9.eE+-]+\z/;
        $opt{water_level} = $w eq 'none' ? undef : $w;
    }
    my $format = $o->{sac} ? 'sac' : $o->{float32} ? 'float32' : 'float64';
    my $plot = defined $o->{plot} ? $o->{plot} : undef;
    my $term = defined $plot ? $t{plot_check}->($plot) : undef;
    $t{usage_error}->('--plot with --sac: plot the miniSEED output instead') if $term && $format eq 'sac';
    eval {
        Response::Correct::remove_response(data => $data, response => \@responses, output => $o->{output},
                                           format => $format, %opt);
        1;
    } or $t{fail}->($@, 'the message names the segment; --response FILE#SELECTOR chooses among epochs');
    plot_segments($plot, $term, $data, $o->{output}, $opt{units}, \@responses, %t) if $term;
    return 0;
}

# One figure per segment of the output, its counts above and its corrected
# samples below; several segments go to FILE-1.png, FILE-2.png, ...
sub plot_segments {
    my ($plot, $term, $data, $output, $units, $responses, %t) = @_;
    my @before = Response::Correct::read_miniseed($data);
    my @after = Response::Correct::read_miniseed($output);
    my $quantity = $units;
    unless (defined $quantity) {
        my $r = Response::Inventory::describe("$responses->[0]");
        $quantity = $r->{epoch}->input_kind;
    }
    $quantity = 'pressure' if defined $quantity && $quantity eq 'pa';
    my $si = $SI{ $quantity // '' } // '';
    require File::Temp;
    for my $i (0 .. $#after) {
        my $a = $after[$i];
        my ($b) = grep { $_->{code} eq $a->{code} && abs($_->{start} - $a->{start}) < 0.5 / $a->{rate} } @before;
        my $file = @after == 1 ? $plot : numbered($plot, $i + 1);
        my $tmp = File::Temp->new(SUFFIX => '.dat');
        my @y = unpack 'd*', $a->{samples};
        my @x = $b ? unpack('d*', $b->{samples}) : ();
        for my $k (0 .. $#y) {
            printf {$tmp} "%.9g %.10g %s\n", $k / $a->{rate}, $y[$k], $k <= $#x ? sprintf('%.10g', $x[$k]) : 'NaN';
        }
        close $tmp;
        my $start = Response::Inventory::_time_text($a->{start});
        my $q = sub { my ($s) = @_; $s =~ s/'/''/g; "'$s'" };
        $t{run_gnuplot}->($file, "set terminal $term", 'set output ' . $q->($file),
            'set multiplot layout 2,1 title ' . $q->("$a->{code} from $start: the response removed"),
            'set grid', 'unset key', 'set xlabel ' . $q->("time from $start (s)"),
            'set ylabel ' . $q->('recorded (counts)'),
            'plot ' . $q->("$tmp") . ' using 1:3 with lines linecolor rgb "#555555"',
            'set ylabel ' . $q->(ucfirst(($quantity // 'corrected') . ($si ne '' ? " ($si)" : ''))),
            'plot ' . $q->("$tmp") . ' using 1:2 with lines linecolor rgb "#1f77b4"',
            'unset multiplot', 'set output');
    }
}

sub numbered {
    my ($file, $n) = @_;
    return $file =~ /\A(.*)(\.[^.\/]+)\z/ ? "$1-$n$2" : "$file-$n";
}

1;

__END__

=head1 NAME

Response::Correct::Command - respeval's --remove-response

=head1 DESCRIPTION

The command behind C<respeval --remove-response DATA.mseed --response
FILE[#SELECTOR] ... --output OUT.mseed>: its options checked, the correction
made by L<Response::Correct> (the library's), and with C<--plot FILE> one
figure per segment of the recorded counts above the corrected samples in
their units.  See L<respeval>.

=cut
